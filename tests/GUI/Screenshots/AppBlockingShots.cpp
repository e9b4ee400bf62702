// A picture of the application blocking window showing the auto-block lists of running
// QLCore services, for docs/screenshots (scripts/app-blocking-screenshot.sh runs it under
// Xvfb). Not a test: it connects to the services as the console does, opens the window
// the main window opens for them and saves what it shows.
//
//   AppBlockingShots OUT.png HOST:PORT...

#include "GUI/AppBlocking/AppBlocking.h"
#include "GUI/DataModule/DataModule.h"
#include "GUI/Device/DeviceManager.h"
#include "GUI/Main/SideWindows.h"
#include "GUI/Model/DeviceTreeModel.h"
#include "GUI/Model/Selection.h"
#include "GuiTestSupport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLocale>
#include <QPixmap>
#include <QTreeWidget>

#include <iostream>

namespace {

bool WaitFor(const std::function<bool()>& done, int timeoutMs) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < timeoutMs) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return done();
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: AppBlockingShots OUT.png HOST:PORT...\n";
    return 2;
  }
  QApplication app(argc, argv);
  GUI::TdmMain dataModule(QLocale(QLocale::English, QLocale::UnitedStates));
  GUI::TDeviceTreeModel model;
  GuiTest::TRecordingPrompts prompts;
  GuiTest::TMemoryPasswordStore passwords;
  GUI::TDeviceManager manager(model, prompts, passwords);
  for (int i = 2; i < argc; ++i) manager.AddDevice(QString::fromLocal8Bit(argv[i]), QString());
  std::vector<GUI::TNodeDevice*> devices;
  QStringList names;
  for (int i = 0; i < model.DeviceCount(); ++i) devices.push_back(model.DeviceNode(i)->Device.get());
  if (!WaitFor([&] {
        return std::all_of(devices.begin(), devices.end(),
                           [](auto* d) { return d->State() == GUI::TDeviceState::dsReady; });
      }, 20000)) {
    for (auto* d : devices) std::cerr << d->ToString().toStdString() << "\n";
    return 1;
  }
  for (auto* d : devices) names.append(d->ToString());

  auto* window = qobject_cast<GUI::TfmAppBlocking*>(GUI::OpenBlockingWindow(nullptr, GUI::JoinNames(names)));
  window->Open(devices);
  window->resize(620, 400);
  window->show();
  if (!WaitFor([&] { return window->List().Groups().size() == devices.size(); }, 20000)) {
    std::cerr << "not every service answered: " << window->MessageLabel()->text().toStdString() << "\n";
    return 1;
  }
  // One entry selected, as when the user is about to remove it: one that is not grey, so
  // every grey entry still shows as such.
  QTreeWidget* list = window->Locations();
  for (int g = 0; g < list->topLevelItemCount() && list->currentItem() == nullptr; ++g)
    for (int n = 0; n < list->topLevelItem(g)->childCount(); ++n) {
      QTreeWidgetItem* item = list->topLevelItem(g)->child(n);
      if (!item->data(0, GUI::TfmAppBlocking::StatusRole).toBool()) continue;
      list->setCurrentItem(item);
      break;
    }
  WaitFor([] { return false; }, 500);
  const QString out = QString::fromLocal8Bit(argv[1]);
  if (!window->grab().save(out)) {
    std::cerr << "cannot write " << out.toStdString() << "\n";
    return 1;
  }
  std::cout << out.toStdString() << "\n";
  delete window;
  return 0;
}
