// Pictures of the limit dialog, the device-settings dialog and the hourly usage chart,
// filled from a running QLCore, for docs/screenshots (scripts/usage-screenshots.sh runs
// it under Xvfb). Not a test: it reads what the service reports and saves what the
// windows show.
//
//   UsageDialogShots HOST:PORT PID DAY ROW OUT_DIR
//
// PID: a process whose limits the dialog shows; DAY (YYYY-MM-DD) and ROW: the hours of
// that program's day for the chart.

#include "Common/HttpComm/GUIHttpClient.h"
#include "Common/Streaming/XMLValues.h"
#include "GUI/Charts/UsageChart.h"
#include "GUI/DataModule/DataModule.h"
#include "GUI/Dialogs/DeviceSettings.h"
#include "GUI/Dialogs/SetObjectLimit.h"
#include "GUI/Types/UITypes.h"
#include "qlctl/Records.h"

#include <QApplication>
#include <QLocale>
#include <QPixmap>
#include <QTest>

#include <iostream>

namespace {

void Save(QWidget& Window, const QString& Path) {
  Window.show();
  // Waiting lets the window lay itself out and paint before the grab; grabbing right after show
  // could capture it half drawn.
  QTest::qWait(300);
  // A failed save throws, which the catch in main turns into exit code 1.
  if (!Window.grab().save(Path)) throw Common::Exception("cannot write " + Path.toStdString());
  std::cout << Path.toStdString() << "\n";
  // Each window is hidden again before the next one is shown.
  Window.hide();
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::cerr << "usage: UsageDialogShots HOST:PORT PID DAY ROW OUT_DIR\n";
    return 2;
  }
  QApplication App(argc, argv);
  GUI::TdmMain DataModule(QLocale(QLocale::English, QLocale::UnitedStates));
  const QString Out = QString::fromLocal8Bit(argv[5]);
  try {
    Common::TGUIHttpClient Client(argv[1], "");
    Client.SendCommand(Common::TXMLCommand::XmlGetProcessTable, {"online"}, {false});
    const std::uint32_t Pid = static_cast<std::uint32_t>(std::stoul(argv[2]));
    Qlctl::TProcessRecord Process;
    // The loop keeps the last matching row if the table lists one PID more than once.
    for (const auto& P : Qlctl::ReadProcessTable(Client.Reader()))
      if (P.Pid == Pid) Process = P;
    // A PID argument of 0 ends here even when a row matches, because the check reads the record's
    // Pid.
    if (Process.Pid == 0) throw Common::Exception("no process " + std::string(argv[2]));

    GUI::TfmSetObjectLimit Limit(Common::rvBytes);
    // When the process has no description, its executable name is used as the subject.
    Limit.SetSubject(QString::fromStdString(Process.Description.empty() ? Process.ExeName() : Process.Description));
    Limit.SetValues({static_cast<Common::TCtrlType>(Process.CtrlType), Process.RecvLimit, Process.SendLimit,
                     Process.RecvDelay, Process.SendDelay});
    Save(Limit, Out + QStringLiteral("/limit-dialog.png"));
    // The same limits are shown again with rvBits so the second picture shows the bit units.
    GUI::TfmSetObjectLimit Bits(Common::rvBits);
    Bits.SetSubject(QString::fromStdString(Process.ExeName()));
    Bits.SetValues({static_cast<Common::TCtrlType>(Process.CtrlType), Process.RecvLimit, Process.SendLimit,
                    Process.RecvDelay, Process.SendDelay});
    Save(Bits, Out + QStringLiteral("/limit-dialog-bits.png"));

    Client.SendCommand(Common::TXMLCommand::XmlSessionSetup);
    const Qlctl::TDeviceRecord Device = Qlctl::ReadSessionSetup(Client.Reader());
    GUI::TfmDeviceSettings Settings;
    Settings.SetSubject(QString::fromStdString(Device.NodeName));
    Settings.SetValues({QStringLiteral("secret"), Device.Filtered, Device.MonthStarts});
    Save(Settings, Out + QStringLiteral("/device-settings-dialog.png"));

    Client.SendCommand(Common::TXMLCommand::XmlGetUsageByHour, {"date", "row"},
                       {Common::TXMLDate{Common::XMLTextToDate(argv[3])}, static_cast<std::uint64_t>(std::stoull(argv[4]))});
    GUI::TUsageChart Chart;
    Chart.resize(720, 170);
    // The chart takes its colours from the display settings, so it uses the colours the console
    // shows.
    const GUI::TSettings& Colors = GUI::DisplaySettings();
    Chart.SetColors(Colors.RecvColor, Colors.SendColor, Colors.BackColor, Colors.TextColor);
    for (const auto& Hour : Qlctl::ReadUsageByHour(Client.Reader()))
      Chart.AddPoint(QStringLiteral("%1:00").arg(Hour.Hour, 2, 10, QLatin1Char('0')), Hour.SendTotal, Hour.RecvTotal);
    Save(Chart, Out + QStringLiteral("/usage-chart-stacked.png"));
    // The same points are drawn again side by side for the second picture.
    Chart.SetMode(GUI::ucmAlongside);
    Save(Chart, Out + QStringLiteral("/usage-chart-alongside.png"));
  } catch (const std::exception& E) {
    std::cerr << "UsageDialogShots: " << E.what() << "\n";
    return 1;
  }
  return 0;
}
