// Pictures of the usage report window filled from a running QLCore, for docs/screenshots
// (scripts/usage-window-screenshots.sh runs it under Xvfb), and the HTML report the
// window saves, for the script to show in headless Chromium. Not a test: it shows what
// the service reports.
//
//   UsageReportShots HOST:PORT FROM TO ROW OUT_DIR HTML_FILE
//
// FROM, TO (YYYY-MM-DD): the custom period; ROW: the application selected first.

#include "Common/HttpComm/GUIHttpClient.h"
#include "Common/Streaming/XMLValues.h"
#include "GUI/Charts/UsageChart.h"
#include "GUI/DataModule/DataModule.h"
#include "GUI/Device/NodeDevice.h"
#include "GUI/Device/UserPrompts.h"
#include "GUI/Model/TreeData.h"
#include "GUI/UsageReport/UsageReport.h"
#include "qlctl/Records.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLocale>
#include <QPixmap>
#include <QTest>
#include <QTreeView>

#include <iostream>

namespace {

// Prints what would have been shown to the user.
class TPrintedPrompts : public GUI::IUserPrompts {
public:
  void Warning(const QString& Text) override { std::cerr << "warning: " << Text.toStdString() << "\n"; }
  void Information(const QString& Text) override { std::cerr << Text.toStdString() << "\n"; }
  bool Confirm(const QString&) override { return false; }
};

bool WaitUntil(const std::function<bool()>& Done) {
  QElapsedTimer Timer;
  Timer.start();
  while (!Done() && Timer.elapsed() < 15000) QTest::qWait(20);
  return Done();
}

void Save(QWidget& Window, const QString& Path) {
  QTest::qWait(300);
  if (!Window.grab().save(Path)) throw Common::Exception("cannot write " + Path.toStdString());
  std::cout << Path.toStdString() << "\n";
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 7) {
    std::cerr << "usage: UsageReportShots HOST:PORT FROM TO ROW OUT_DIR HTML_FILE\n";
    return 2;
  }
  QApplication App(argc, argv);
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  GUI::TdmMain DataModule(QLocale(QLocale::English, QLocale::UnitedStates));
  GUI::TNodeProcess::SetViewAsName(true);
  const QString Out = QString::fromLocal8Bit(argv[5]);
  try {
    Common::TGUIHttpClient Client(argv[1], "");
    Client.SendCommand(Common::TXMLCommand::XmlSessionSetup);
    const Qlctl::TDeviceRecord Record = Qlctl::ReadSessionSetup(Client.Reader());
    GUI::TNodeDevice Device(QString::fromLocal8Bit(argv[1]), QString());
    Device.SetNodeName(QString::fromStdString(Record.NodeName));
    Device.SetState(GUI::TDeviceState::dsReady);

    TPrintedPrompts Prompts;
    auto* Window = new GUI::TfmUsageReport(Prompts);
    Window->SetObjectSelected(Device, std::stoull(argv[4]));
    Window->resize(760, 600);
    Window->show();
    if (!WaitUntil([&] { return Window->NamesLoads() > 0; })) throw Common::Exception("no applications");
    Window->SetPeriodType(GUI::TUsagePeriod::ptCustom);
    int Before = Window->NamesLoads();
    Window->SetCustomDates(QDate::fromString(QString::fromLocal8Bit(argv[2]), Qt::ISODate),
                           QDate::fromString(QString::fromLocal8Bit(argv[3]), Qt::ISODate));
    if (!WaitUntil([&] { return Window->NamesLoads() > Before && Window->DatedList().rowCount() > 0; }))
      throw Common::Exception("no days");
    Window->NamesTree()->sortByColumn(GUI::ucTotal, Qt::DescendingOrder);
    Window->DatesTree()->sortByColumn(GUI::ucName, Qt::AscendingOrder);
    Before = Window->HoursLoads();
    Window->SetHoursVisible(true);
    if (!WaitUntil([&] { return Window->HoursLoads() > Before; })) throw Common::Exception("no hours");
    Save(*Window, Out + QStringLiteral("/usage-report-window.png"));
    if (!Window->SaveReport(true, QString::fromLocal8Bit(argv[6]), 1)) throw Common::Exception("report not saved");
    std::cout << argv[6] << "\n";
    delete Window;
  } catch (const std::exception& E) {
    std::cerr << "UsageReportShots: " << E.what() << "\n";
    return 1;
  }
  return 0;
}
