// The main window against a real QLCore (simulated packet backend, real process scan):
// start-up with the stored devices, the "auto" switch, the commands the actions send and
// what the service makes of them, the end-process questions, closing to the notification
// area, the menus and popups, the properties window, settings across a restart.

#include "Common/HttpComm/GUIHttpClient.h"
#include "Common/Streaming/CommandReader.h"
#include "GUI/AppBlocking/AppBlocking.h"
#include "GUI/Charts/Histogram.h"
#include "GUI/DataModule/DataModule.h"
#include "GUI/Device/DeviceManager.h"
#include "GUI/Main/MainDialogs.h"
#include "GUI/Main/MainWindow.h"
#include "GUI/Main/UserHandlers.h"
#include "GUI/Lang/Language.h"
#include "GUI/Preferences/PreferencesModel.h"
#include "GUI/Types/UITypes.h"
#include "GUI/Model/DeviceTreeModel.h"
#include "GUI/FloatingGraph/FloatingGraph.h"
#include "GUI/ObjectProperties/ObjectProperties.h"
#include "GUI/Taskbar/TaskbarElement.h"
#include "GUI/Tree/DeviceTreeView.h"
#include "GuiTestSupport.h"
#include "Support/ChildProcess.h"
#include "Support/FreePort.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QMenu>
#include <QSettings>
#include <QSignalSpy>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QToolButton>
#include <QTreeView>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <csignal>
#include <deque>
#include <optional>

using namespace std::chrono_literals;
using namespace GUI;
using A = GUI::TActionId;
using TestSupport::TChildProcess;

namespace {

// Answers the questions in the order given (then OK), and records them.
class TScriptedPrompts : public IUserPrompts {
public:
  // Both only append the text and return at once, so a test reads them afterwards, for example to
  // assert that an action raised no warning at all.
  void Warning(const QString& text) override { Warnings.append(text); }
  void Information(const QString& text) override { Informations.append(text); }
  // The text is recorded first, then the front scripted answer is taken; once the queue is empty
  // every further question gets true. With Answers = {false} the first question is refused and any
  // later one is accepted.
  bool Confirm(const QString& text) override {
    Confirmations.append(text);
    if (Answers.empty()) return true;
    const bool answer = Answers.front();
    Answers.pop_front();
    return answer;
  }
  // Consumed front first by Confirm; tests assign a fresh queue before each action whose questions
  // they want to steer.
  std::deque<bool> Answers;
  QStringList Warnings, Informations, Confirmations;
};

// Dialogs that answer with what the test put in and record what they were shown.
class TTestDialogs : public IMainDialogs {
public:
  // Subject, shown values and the block flag are captured before the answer is chosen, so a test
  // can inspect what the window offered even on cancel. With no LimitsAnswer it returns false and
  // leaves values as they came in; otherwise it overwrites values and reports OK.
  bool EditLimits(QWidget*, const QString& subject, TLimitValues& values, bool allowBlock) override {
    ++LimitsCalls;
    LimitsSubject = subject;
    LimitsShown = values;
    LimitsAllowBlock = allowBlock;
    if (!LimitsAnswer) return false;
    values = *LimitsAnswer;
    return true;
  }
  // Dialogs these tests never drive answer as a cancel (false or an empty string), so any path
  // that reaches them sees the user backing out.
  bool EditDeviceSettings(QWidget*, const QString&, TDeviceSettings&) override { return false; }
  bool AskText(QWidget*, const QString&, const QString&, QString&) override { return false; }
  bool AskConnect(QWidget*, const QString&, bool, QString&, QString&) override { return false; }
  QString AskLanguageFile(QWidget*) override { return {}; }
  // Same pattern as EditLimits: the call is counted, an empty FontAnswer cancels, a set one
  // replaces the font passed in.
  bool ChooseFont(QWidget*, QFont& font) override {
    ++FontCalls;
    if (!FontAnswer) return false;
    font = *FontAnswer;
    return true;
  }
  // The call is counted even when it cancels, which lets the preferences test see that the dialog
  // ran the second time too.
  bool EditPreferences(QWidget*, TPreferences& values) override {
    ++PreferencesCalls;
    if (!PreferencesAnswer) return false;
    values = *PreferencesAnswer;
    return true;
  }

  // An empty optional answer means Cancel and a set one means OK with exactly those values; the
  // counters and captured fields are read by the tests after the action.
  int LimitsCalls = 0;
  QString LimitsSubject;
  TLimitValues LimitsShown;
  bool LimitsAllowBlock = false;
  std::optional<TLimitValues> LimitsAnswer;
  int FontCalls = 0;
  std::optional<QFont> FontAnswer;
  int PreferencesCalls = 0;
  std::optional<TPreferences> PreferencesAnswer;
};

// Records what a user command would start.
class TRecordingStarter : public IHandlerStarter {
public:
  // The program and its arguments are stored as one list, so a test compares the whole split
  // command line in one check. It returns no message, and the user-command test expects no warning
  // afterwards.
  std::optional<QString> StartProgram(const QString& program, const QStringList& arguments) override {
    Started.append(QStringList{program} + arguments);
    return std::nullopt;
  }
  // Each URL is recorded and reported as opened, without anything being started.
  bool OpenUrl(const QUrl& url) override {
    Opened.append(url);
    return true;
  }
  QList<QStringList> Started;
  QList<QUrl> Opened;
};

// Each test gets its own temporary settings directory, a freshly started service on a free port
// with the simulated packet backend, a long-running sleep process to act on, and that service
// stored as the only device.
class MainWindowTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The application object has to exist before any settings or widgets are touched.
    GuiTest::App();
    // User-scope native settings are redirected into the test's own temporary directory, and
    // clear() empties them, so no test sees values left by another test or by the real user.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(FDir.Path().string()));
    QSettings().clear();
    FPort = TestSupport::FreePort();
    TestSupport::WriteFile(FDir.Path() / "QLService.conf", "[Parameters]\nLocalOnly=1\n");
    // The service keeps its data under the temp directory and listens on the chosen port, so
    // parallel or repeated runs do not share state.
    FCore = std::make_unique<TChildProcess>(
        QLCORE_PATH, std::vector<std::string>{"--data-dir", (FDir.Path() / "data").string(), "--config",
                                              (FDir.Path() / "QLService.conf").string(), "--port",
                                              std::to_string(FPort), "--backend", "sim"});
    // Waits up to 20 s for the start-up line on stderr so no window connects before the service is
    // up; on timeout the captured stderr is printed with the failure.
    ASSERT_TRUE(FCore->WaitForStderr("Quillon engine has started", 20s)) << FCore->Stderr();
    // A program of our own for the process actions to work on.
    FSleeper = std::make_unique<TChildProcess>("/bin/sleep", std::vector<std::string>{"600"});
    // Written after clear(), so every window created in the test finds the local service among its
    // stored devices.
    StoreDevice();
  }
  void TearDown() override {
    // The window goes first, while the service it is connected to is still running; the service
    // then gets SIGTERM and up to 10 s to exit.
    FWindow.reset();
    if (FCore) {
      FCore->Signal(SIGTERM);
      FCore->WaitFor(10s);
    }
  }

  QString Host() const { return QStringLiteral("127.0.0.1:%1").arg(FPort); }
  // The local service as the stored device list, every process shown (the simulated
  // network has no connections, so "Online" would show none).
  void StoreDevice() {
    // One stored device at index 0 with an empty nick; ViewOnline off makes the tree list every
    // process, not only those with connections.
    QSettings settings;
    settings.setValue("Auto/Count", 1);
    settings.setValue("Auto/Name0", Host());
    settings.setValue("Auto/Nick0", QString());
    settings.setValue("Main/ViewOnline", false);
  }
  // Destroying any earlier window first lets a test call this a second time to act out a restart
  // that reloads the settings. The tray is reported as present so close-to-tray behaviour does not
  // depend on the desktop running the tests.
  TfmQuillon& NewWindow() {
    FWindow.reset();
    FWindow = std::make_unique<TfmQuillon>(FPrompts, FPasswords, FDialogs);
    FWindow->SetTrayAvailable([] { return true; });
    return *FWindow;
  }
  // Only the first device is looked at; null until the model holds a device.
  TTreeNode* DeviceNode() { return FWindow->Model().DeviceCount() > 0 ? FWindow->Model().DeviceNode(0) : nullptr; }
  // A linear search of the first device's children by PID, null when there is no device or the
  // sleeper is not listed yet or any more. Tests call it again after each wait rather than keep an
  // earlier pointer.
  TTreeNode* ProcessNode(std::uint32_t pid) {
    TTreeNode* device = DeviceNode();
    if (device == nullptr) return nullptr;
    for (auto& child : device->Children)
      if (child->Process->ProcessID() == pid) return child.get();
    return nullptr;
  }
  std::uint32_t SleeperPid() const { return static_cast<std::uint32_t>(FSleeper->Pid()); }
  // Until the tree shows the sleeper (the window's timer polls every second).
  TTreeNode* WaitForSleeper() {
    // Gives up after 60 s without failing by itself; the caller's ASSERT_NE on the returned node
    // reports the timeout.
    GuiTest::WaitUntil([&] { return ProcessNode(SleeperPid()) != nullptr; }, 60000);
    return ProcessNode(SleeperPid());
  }
  // The common 45 s wait; it returns whether done became true, so callers wrap it in ASSERT_TRUE
  // or EXPECT_TRUE.
  bool Until(const std::function<bool()>& done) { return GuiTest::WaitUntil(done, 45000); }
  // Enabled and checked states are refreshed from the current selection first. Triggering a
  // disabled QAction does nothing, so the assertion names the action id instead of letting the
  // test fail later for no visible reason.
  void Trigger(A id) {
    FWindow->UpdateActions();
    ASSERT_TRUE(FWindow->Action(id)->isEnabled()) << "action " << static_cast<int>(id);
    FWindow->Action(id)->trigger();
  }

  // Declared first, so it is destroyed last, after the window and the child processes that use
  // files in it.
  TestSupport::TTempDir FDir;
  std::uint16_t FPort = 0;
  std::unique_ptr<TChildProcess> FCore;
  std::unique_ptr<TChildProcess> FSleeper;
  TScriptedPrompts FPrompts;
  GuiTest::TMemoryPasswordStore FPasswords;
  TTestDialogs FDialogs;
  // Declared last, so it is destroyed before the prompts, passwords and dialogs it was constructed
  // with.
  std::unique_ptr<TfmQuillon> FWindow;
};

TEST_F(MainWindowTest, StartsWithTheStoredDevicesAndShowsTheServicesTree) {
  TfmQuillon& window = NewWindow();
  // A start that is not automatic shows the window at once.
  window.Start(false);
  EXPECT_TRUE(window.isVisible());
  EXPECT_EQ(window.windowTitle(), QStringLiteral("Quillon"));
  TTreeNode* node = WaitForSleeper();
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(DeviceNode()->Device->State(), TDeviceState::dsReady);
  // The child was launched as /bin/sleep, yet the file name reported for it is expected to be
  // /usr/bin/sleep.
  EXPECT_EQ(node->Process->FileName(), QStringLiteral("/usr/bin/sleep"));
  // The view shows the device row with its processes below.
  const QAbstractItemModel* shown = window.TreeView()->model();
  ASSERT_EQ(shown->rowCount(), 1);
  // More than one child row: the sleeper plus at least one other process, since every process is
  // listed.
  EXPECT_GT(shown->rowCount(shown->index(0, 0)), 1);
  EXPECT_EQ(shown->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Download"));
}

TEST_F(MainWindowTest, ConnectHostAddsAServiceOnceAndRemembersIt) {
  // Without the stored list the new window starts with no devices at all.
  QSettings().remove("Auto");
  TfmQuillon& window = NewWindow();
  EXPECT_EQ(window.Model().DeviceCount(), 0);
  window.ConnectHost(Host());
  window.ConnectHost(Host()); // listed already
  ASSERT_EQ(window.Model().DeviceCount(), 1);
  EXPECT_TRUE(Until([&] { return DeviceNode()->Device->State() == TDeviceState::dsReady; }));
  // The list is written as soon as the host is added, without closing the window, and the
  // duplicate call added no second entry.
  EXPECT_EQ(QSettings().value("Auto/Count").toInt(), 1);
  EXPECT_EQ(QSettings().value("Auto/Name0").toString(), Host());
}

TEST_F(MainWindowTest, AutoStartsHiddenAndStillConnectsTheStoredDevices) {
  TfmQuillon& window = NewWindow();
  // Automatic start: the window stays hidden and only the tray icon shows, yet the devices are
  // still connected and polled.
  window.Start(true);
  ASSERT_NE(WaitForSleeper(), nullptr);
  EXPECT_FALSE(window.isVisible());
  EXPECT_TRUE(window.TrayIcon()->isVisible());

  // A second start shows it; a second one again finds it visible.
  QSignalSpy shown(&window, &TfmQuillon::ShownFromSecondStart);
  window.ShowFromSecondStart();
  EXPECT_TRUE(window.isVisible());
  window.ShowFromSecondStart();
  ASSERT_EQ(shown.count(), 2);
  // The signal's argument tells whether the window was already visible: false for the first call,
  // which uncovered it, and true for the second.
  EXPECT_FALSE(shown[0][0].toBool());
  EXPECT_TRUE(shown[1][0].toBool());
}

TEST_F(MainWindowTest, WithoutANotificationAreaAutoAndCloseMinimiseInstead) {
  TfmQuillon& window = NewWindow();
  // Overrides the fixture's stub, so with no tray the automatic start and closing fall back to a
  // minimised window.
  window.SetTrayAvailable([] { return false; });
  window.Start(true);
  EXPECT_TRUE(window.isVisible());
  EXPECT_TRUE(window.isMinimized());
}

TEST_F(MainWindowTest, PinnedAndSkippedToggleOnTheService) {
  NewWindow().Start(false);
  TTreeNode* node = WaitForSleeper();
  ASSERT_NE(node, nullptr);
  ASSERT_FALSE(node->Process->Pinned());
  FWindow->SelectNodes({node});
  FWindow->UpdateActions();
  // A fresh process starts unpinned, so the check mark starts off.
  EXPECT_FALSE(FWindow->Action(A::acProcessPinned)->isChecked());

  Trigger(A::acProcessPinned);
  // The command goes to the service and the flag only shows once a later poll brings it back; the
  // null check covers polls in which the row is briefly missing.
  ASSERT_TRUE(Until([&] { return ProcessNode(SleeperPid()) && ProcessNode(SleeperPid())->Process->Pinned(); }));
  FWindow->UpdateActions();
  EXPECT_TRUE(FWindow->Action(A::acProcessPinned)->isChecked());

  // The second toggle sends the opposite of the check mark.
  Trigger(A::acProcessPinned);
  ASSERT_TRUE(Until([&] { return !ProcessNode(SleeperPid())->Process->Pinned(); }));

  Trigger(A::acProcessSkipped);
  ASSERT_TRUE(Until([&] { return ProcessNode(SleeperPid())->Process->Skipped(); }));
  EXPECT_TRUE(FPrompts.Warnings.isEmpty()) << FPrompts.Warnings.join('\n').toStdString();
}

TEST_F(MainWindowTest, PriorityIsSentAndShownChecked) {
  NewWindow().Start(false);
  TTreeNode* node = WaitForSleeper();
  ASSERT_NE(node, nullptr);
  FWindow->SelectNodes({node});
  FWindow->UpdateActions();
  // Normal priority is what a fresh process shows as checked.
  EXPECT_TRUE(FWindow->Action(A::acProcessSetPriorityNormal)->isChecked());

  Trigger(A::acProcessSetPriorityHigh);
  ASSERT_TRUE(Until([&] { return ProcessNode(SleeperPid())->Process->Priority() == Common::prHigh; }));
  FWindow->UpdateActions();
  // Only one priority is shown checked at a time: setting High clears the check on Normal.
  EXPECT_TRUE(FWindow->Action(A::acProcessSetPriorityHigh)->isChecked());
  EXPECT_FALSE(FWindow->Action(A::acProcessSetPriorityNormal)->isChecked());

  Trigger(A::acProcessSetPriorityLow);
  ASSERT_TRUE(Until([&] { return ProcessNode(SleeperPid())->Process->Priority() == Common::prLow; }));
}

TEST_F(MainWindowTest, ProcessLimitsFromADoubleClickGoToTheService) {
  NewWindow().Start(false);
  TTreeNode* node = WaitForSleeper();
  ASSERT_NE(node, nullptr);
  FWindow->SelectNodes({node});
  // The second field is the one read back as RecvLimit, here 100; the other numbers stay at zero.
  FDialogs.LimitsAnswer = TLimitValues{Common::ctLimited, 100, 0, 0, 0};
  FWindow->NodeDoubleClicked(node);
  ASSERT_EQ(FDialogs.LimitsCalls, 1);
  // The dialog is titled with the short program name, not the full path.
  EXPECT_EQ(FDialogs.LimitsSubject, QStringLiteral("sleep"));
  // No limits were set yet, so the first dialog shows default-constructed values.
  EXPECT_EQ(FDialogs.LimitsShown, TLimitValues{});
  ASSERT_TRUE(Until([&] {
    const TNodeProcess& p = *ProcessNode(SleeperPid())->Process;
    return p.CtrlType() == Common::ctLimited && p.RecvLimit() == 100;
  }));

  // Cancel sends nothing: the next dialog shows the service's values.
  FDialogs.LimitsAnswer.reset();
  FWindow->SelectNodes({ProcessNode(SleeperPid())});
  Trigger(A::acProcessLimits);
  // The second dialog shows what the service reported back, with the receive limit of 100, proving
  // that the window reread the values from the service and did not keep the cancelled ones.
  EXPECT_EQ(FDialogs.LimitsShown, (TLimitValues{Common::ctLimited, 100, 0, 0, 0}));
}

TEST_F(MainWindowTest, DeviceLimitsAreStoredOnTheDeviceAndTheService) {
  NewWindow().Start(false);
  ASSERT_NE(WaitForSleeper(), nullptr);
  FWindow->SelectNodes({DeviceNode()});
  // The fourth and fifth fields come back from the service as recv-delay 20 and send-delay 30 in
  // the check below.
  FDialogs.LimitsAnswer = TLimitValues{Common::ctDelayed, 0, 0, 20, 30};
  Trigger(A::acDeviceLimits);
  EXPECT_TRUE(FDialogs.LimitsAllowBlock); // the local computer may be blocked
  // The device object holds the new values right after the trigger, with no wait, whereas the
  // service copy is only checked through polling.
  EXPECT_EQ(DeviceNode()->Device->CtrlType(), Common::ctDelayed);
  EXPECT_EQ(DeviceNode()->Device->SendDelay(), 30);

  // A new session with the service reads them back.
  ASSERT_TRUE(Until([&] {
    // Each try opens a fresh client with an empty second argument and asks for a new session; the
    // limits node of that reply shows what the service stored.
    Common::TGUIHttpClient client(Host().toStdString(), "");
    client.SendCommand(Common::TXMLCommand::XmlSessionSetup);
    Common::TCommandReader& reader = client.Reader();
    reader.GoRoot();
    reader.EnterNode("limits");
    return reader.ReadInteger("ctrl-type") == Common::ctDelayed && reader.ReadInteger("recv-delay") == 20 &&
           reader.ReadInteger("send-delay") == 30;
  }));
}

TEST_F(MainWindowTest, BlockingOpensTheSelectedDevicesAutoBlockList) {
  {
    // The block ends the client's scope before the window starts, so the entry is on the service
    // before the window ever asks for it.
    Common::TGUIHttpClient client(Host().toStdString(), "");
    client.SendCommand(Common::TXMLCommand::XmlAddAutoBlock, {"filename"}, {std::string("/opt/blocked/*")});
  }
  NewWindow().Start(false);
  // Only a ready device is needed here, not the sleeper row.
  ASSERT_TRUE(Until([&] { return DeviceNode() && DeviceNode()->Device->State() == TDeviceState::dsReady; }));
  FWindow->SelectNodes({DeviceNode()});
  Trigger(A::acDeviceBlocking);
  auto* blocking = FWindow->findChild<TfmAppBlocking*>(QStringLiteral("fmAppBlocking"));
  ASSERT_NE(blocking, nullptr);
  EXPECT_TRUE(blocking->isVisible());
  // The list is filled from the service after the window opens, so the test waits until the single
  // device's group has arrived.
  ASSERT_TRUE(Until([&] { return blocking->List().Groups().size() == 1; }));
  ASSERT_EQ(blocking->List().Groups()[0].Entries.size(), 1U);
  EXPECT_EQ(blocking->List().Groups()[0].Entries[0].Text, QStringLiteral("/opt/blocked/*"));
  // The group is tied to the very device object in the tree, not to a copy.
  EXPECT_EQ(blocking->List().Groups()[0].Device, DeviceNode()->Device.get());
}

TEST_F(MainWindowTest, EndingACriticalProcessAsksTwiceAndCancelOnTheFirstSendsNothing) {
  NewWindow().Start(false);
  TTreeNode* node = WaitForSleeper();
  ASSERT_NE(node, nullptr);
  // The service reports this program as a system process (a reply of the same identity
  // with the flag set, as a service does for programs under the system folders). The
  // window's polls report it as it is, so it is marked again before each try.
  const std::uint64_t row = node->Process->RowId();
  const std::string name = node->Process->FileName().toStdString();
  const std::string desc = node->Process->Description().toStdString();
  // Returns false when the row is missing or did not take the flag; otherwise it selects the node
  // it just found, so the action works on the current row.
  auto markCritical = [&] {
    GuiTest::TReply reply(GuiTest::ReplyText([&](Common::TCommandWriter& w) {
      w.OpenNode("process");
      w.PushNode();
      w.OpenNode("item");
      w.WriteCardinal("pid", SleeperPid());
      w.WriteUInt64("row", row);
      w.WriteString("name", name);
      w.WriteString("desc", desc);
      w.WriteBool("service", false);
      w.WriteBool("critical", true);
      w.PopNode();
    }));
    // Fed straight into the model as if the device had answered, with the context tied to the
    // device node.
    FWindow->Model().OnProcessTable(*DeviceNode()->Device, reply.Reader(), TCommandContext::ForNode(DeviceNode()->Id));
    TTreeNode* marked = ProcessNode(SleeperPid());
    if (marked == nullptr || !marked->Process->IsCritical()) return false;
    FWindow->SelectNodes({marked});
    return true;
  };
  ASSERT_TRUE(markCritical());

  // Only one answer is scripted: refusing the first question stops the action before the second is
  // asked.
  FPrompts.Answers = {false};
  Trigger(A::acProcessEndProcess);
  ASSERT_EQ(FPrompts.Confirmations.size(), 1);
  EXPECT_EQ(FPrompts.Confirmations[0],
            QStringLiteral("sleep is a system process. Ending this process may cause problems and is not "
                           "recommended. Continue?"));
  // A predicate that is never true just runs the event loop for 1.5 s, long enough for a command
  // to act had one been sent; WaitFor(0ms) returning no value means the sleeper still runs.
  GuiTest::WaitUntil([] { return false; }, 1500);
  EXPECT_FALSE(FSleeper->WaitFor(0ms).has_value()) << "the process was ended";

  // OK on the first, Cancel on the second: still nothing.
  FPrompts.Confirmations.clear();
  FPrompts.Answers = {true, false};
  ASSERT_TRUE(markCritical());
  Trigger(A::acProcessEndProcess);
  ASSERT_EQ(FPrompts.Confirmations.size(), 2);
  // The second question is the ordinary one every ending asks, after the system-process warning.
  EXPECT_EQ(FPrompts.Confirmations[1], QStringLiteral("End sleep?"));
  GuiTest::WaitUntil([] { return false; }, 1500);
  EXPECT_FALSE(FSleeper->WaitFor(0ms).has_value()) << "the process was ended";

  // OK twice: the service ends it, and the tree loses it.
  FPrompts.Confirmations.clear();
  FPrompts.Answers = {true, true};
  ASSERT_TRUE(markCritical());
  Trigger(A::acProcessEndProcess);
  // Both questions were asked again, since markCritical set the flag anew after the last poll.
  EXPECT_EQ(FPrompts.Confirmations.size(), 2);
  // The command leaves through the device's worker and its reply comes back through the
  // event loop, so the wait keeps the loop running.
  EXPECT_TRUE(GuiTest::WaitUntil([&] { return FSleeper->WaitFor(0ms).has_value(); }, 10000))
      << DeviceNode()->Device->ToString().toStdString() << "\n"
      << FPrompts.Warnings.join('\n').toStdString() << "\n"
      << FPrompts.Confirmations.join('\n').toStdString() << "\n"
      << FCore->Stderr();
  EXPECT_TRUE(Until([&] { return ProcessNode(SleeperPid()) == nullptr; }));
}

TEST_F(MainWindowTest, ClosingHidesAndTheBalloonComesOnceEver) {
  {
    TfmQuillon& window = NewWindow();
    // Both spies exist before Start, so no emission is missed.
    QSignalSpy balloons(&window, &TfmQuillon::TrayBalloonShown);
    QSignalSpy exits(&window, &TfmQuillon::ExitRequested);
    window.Start(false);
    window.close();
    EXPECT_FALSE(window.isVisible());
    ASSERT_EQ(balloons.count(), 1);
    // The balloon carries a title and a text as its first two arguments.
    EXPECT_EQ(balloons[0][0].toString(), QStringLiteral("Quillon"));
    EXPECT_EQ(balloons[0][1].toString(),
              QStringLiteral("The application will keep running in the notification area. To quit it choose 'Exit' "
                             "from the popup menu."));
    // A second close after showing again gives no balloon, and closing never asks the application
    // to exit.
    window.show();
    window.close();
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(balloons.count(), 1);
    EXPECT_EQ(exits.count(), 0);
    // The default true is passed, so a missing key would fail the check; only a stored false
    // passes.
    EXPECT_FALSE(QSettings().value("Main/TrayWarning", true).toBool());
  }
  // After a restart: still never again.
  TfmQuillon& window = NewWindow();
  QSignalSpy balloons(&window, &TfmQuillon::TrayBalloonShown);
  QSignalSpy exits(&window, &TfmQuillon::ExitRequested);
  window.Start(false);
  window.close();
  EXPECT_EQ(balloons.count(), 0);

  // "Exit" from the tray menu ends it, hidden or not.
  EXPECT_TRUE(window.TrayMenu()->actions().contains(window.Action(A::acExitApp)));
  // The exit action is in the tray menu, so it works while the window is hidden; it emits
  // ExitRequested and sets Exiting.
  window.Action(A::acExitApp)->trigger();
  EXPECT_EQ(exits.count(), 1);
  EXPECT_TRUE(window.Exiting());
}

TEST_F(MainWindowTest, ColumnsMenuShowsExactlyTheCheckedColumnsAndTheChoiceSurvivesARestart) {
  {
    TfmQuillon& window = NewWindow();
    window.Start(false);
    const QList<QAction*> items = window.ColumnsMenu()->actions();
    // One checkable entry per column, in column order, each holding its column index as data.
    ASSERT_EQ(items.size(), 6);
    const QStringList captions{"Name", "Download", "Upload", "Chart", "Priority", "Session"};
    for (int i = 0; i < 6; ++i) {
      EXPECT_EQ(items[i]->text(), captions[i]);
      EXPECT_EQ(items[i]->data().toInt(), i);
      EXPECT_TRUE(items[i]->isCheckable());
      EXPECT_TRUE(items[i]->isChecked());
      EXPECT_FALSE(window.TreeView()->isColumnHidden(i));
    }
    items[3]->trigger(); // Chart off
    items[5]->trigger(); // Session off
    for (int i = 0; i < 6; ++i) EXPECT_EQ(window.TreeView()->isColumnHidden(i), i == 3 || i == 5) << i;
    items[5]->trigger(); // Session on again
    EXPECT_FALSE(window.TreeView()->isColumnHidden(5));
    // Column 1 is set to 111 pixels so the width's survival can be checked after the restart.
    window.TreeView()->header()->resizeSection(1, 111);
    window.close(); // saves
  }
  // This window is never started: constructing it alone restores the hidden columns, the check
  // marks and the widths.
  TfmQuillon& window = NewWindow();
  EXPECT_TRUE(window.TreeView()->isColumnHidden(3));
  EXPECT_FALSE(window.ColumnsMenu()->actions()[3]->isChecked());
  EXPECT_FALSE(window.TreeView()->isColumnHidden(5));
  EXPECT_EQ(window.TreeView()->header()->sectionSize(1), 111);
}

TEST_F(MainWindowTest, PopupsFollowTheNodeKindAndLimitsFollowTheFocus) {
  NewWindow().Start(false);
  TTreeNode* process = WaitForSleeper();
  ASSERT_NE(process, nullptr);
  // A null node gets no popup at all.
  EXPECT_EQ(FWindow->PopupFor(nullptr), nullptr);
  EXPECT_EQ(FWindow->PopupFor(DeviceNode())->objectName(), QStringLiteral("pmDevice"));
  EXPECT_EQ(FWindow->PopupFor(process)->objectName(), QStringLiteral("pmProcess"));

  FWindow->SelectNodes({DeviceNode()});
  // On a device the limits button runs the device limits action and carries some menu.
  EXPECT_EQ(FWindow->LimitsButton()->defaultAction(), FWindow->Action(A::acDeviceLimits));
  ASSERT_NE(FWindow->LimitsButton()->menu(), nullptr);
  FWindow->SelectNodes({process});
  // On a process the button follows the focus to the process limits and the priority menu.
  EXPECT_EQ(FWindow->LimitsButton()->defaultAction(), FWindow->Action(A::acProcessLimits));
  EXPECT_EQ(FWindow->LimitsButton()->menu()->objectName(), QStringLiteral("pmPriority"));
}

TEST_F(MainWindowTest, PropertiesShowTheProcessAndCopyTheSelectedRows) {
  NewWindow().Start(false);
  TTreeNode* process = WaitForSleeper();
  ASSERT_NE(process, nullptr);
  FWindow->SelectNodes({process});
  Trigger(A::acObjectProperties);
  // Found without a name: the first properties window that is a child of the main window.
  auto* window = FWindow->findChild<TfmObjectProperties*>();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->isVisible());
  QTreeWidget* list = window->List();
  ASSERT_EQ(list->topLevelItemCount(), 1);
  const QTreeWidgetItem* group = list->topLevelItem(0);
  EXPECT_EQ(group->text(0), QStringLiteral("sleep"));
  ASSERT_GE(group->childCount(), 2); // byte counts of a quiet program are left out
  EXPECT_EQ(group->child(0)->text(0), QStringLiteral("Process ID"));
  EXPECT_EQ(group->child(0)->text(1), QString::number(SleeperPid()));
  EXPECT_EQ(group->child(1)->text(0), QStringLiteral("Location"));
  EXPECT_EQ(group->child(1)->text(1), QStringLiteral("/usr/bin/sleep"));

  // Copy stays disabled until a row is selected.
  EXPECT_FALSE(window->CopyAction()->isEnabled());
  group->child(1)->setSelected(true);
  EXPECT_TRUE(window->CopyAction()->isEnabled());
  window->CopyAction()->trigger();
  // Only the selected row is copied, as caption, a tab, the value and CRLF.
  EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("Location\t/usr/bin/sleep\r\n"));
  window->close();
}

TEST_F(MainWindowTest, ConnectionPropertiesLeaveAnUnknownCountryOut) {
  NewWindow().Start(false);
  TTreeNode* process = WaitForSleeper();
  ASSERT_NE(process, nullptr);
  // Connections as a service reports them (the simulated network has none of its own).
  std::string text = GuiTest::ConnectionsText({{.Hash = 1, .Remote = "unknown.example: 443"},
                                                {.Hash = 2, .Remote = "known.example: 80"}});
  const std::string xx = "<location>XX</location>";
  // rfind picks the last location element, so the connection listed last gets DE and the other
  // keeps XX; the loop below expects the Location row only on the group not starting with
  // "unknown".
  text.replace(text.rfind(xx), xx.size(), "<location>DE</location>");
  GuiTest::TReply reply(text);
  // Given under the process node's context, the connections become children of the sleeper row.
  FWindow->Model().OnConnections(*DeviceNode()->Device, reply.Reader(), TCommandContext::ForNode(process->Id));
  ASSERT_EQ(process->Children.size(), 2u);
  FWindow->SelectNodes({process->Children[0].get(), process->Children[1].get()});
  Trigger(A::acObjectProperties);
  auto* window = FWindow->findChild<TfmObjectProperties*>();
  ASSERT_NE(window, nullptr);
  ASSERT_EQ(window->List()->topLevelItemCount(), 2);
  // Groups are told apart by their caption rather than by position.
  for (int g = 0; g < 2; ++g) {
    const QTreeWidgetItem* group = window->List()->topLevelItem(g);
    QStringList names;
    for (int r = 0; r < group->childCount(); ++r) names.append(group->child(r)->text(0));
    if (group->text(0).startsWith(QStringLiteral("unknown")))
      EXPECT_EQ(names, (QStringList{"Remote Peer", "Direction"}));
    else
      EXPECT_EQ(names, (QStringList{"Remote Peer", "Direction", "Location"}));
    // Direction is the second row of each group, and both connections are reported as outbound.
    EXPECT_EQ(group->child(1)->text(1), QStringLiteral("Outbound"));
  }
}

TEST_F(MainWindowTest, ViewSwitchesAndChartChoicesAreStoredAndRestored) {
  {
    TfmQuillon& window = NewWindow();
    window.Start(false);
    // The wait's result is not checked; only the actions and settings matter here.
    Until([&] { return DeviceNode() && DeviceNode()->Device->State() == TDeviceState::dsReady; });
    window.UpdateActions();
    EXPECT_TRUE(window.Action(A::acViewAsName)->isChecked()); // default
    window.Action(A::acViewAsName)->trigger();
    // ViewAsName is a static on TNodeProcess, so the switch acts beyond this one window.
    EXPECT_FALSE(TNodeProcess::ViewAsName());
    window.Action(A::acViewChart)->trigger();
    EXPECT_FALSE(window.BottomChart()->isVisibleTo(&window));
    window.Action(A::acChartColumns)->trigger();
    EXPECT_EQ(window.BottomChart()->Chart().ChartType, htMedianColumns);
    window.Action(A::acLogarithmic)->trigger();
    EXPECT_TRUE(window.BottomChart()->Chart().Logarithmic);
    window.close();
  }
  QSettings settings;
  // Read back through a new QSettings after close, showing close wrote each choice.
  EXPECT_FALSE(settings.value("Main/ViewAsName").toBool());
  EXPECT_FALSE(settings.value("Main/ViewChart").toBool());
  EXPECT_EQ(settings.value("Chart/LineType").toInt(), 2);
  EXPECT_TRUE(settings.value("Chart/Logarithmic").toBool());
  // As in the columns test, construction alone restores the actions and the chart type.
  TfmQuillon& window = NewWindow();
  EXPECT_FALSE(window.Action(A::acViewAsName)->isChecked());
  EXPECT_FALSE(window.Action(A::acViewChart)->isChecked());
  EXPECT_TRUE(window.Action(A::acChartColumns)->isChecked());
  EXPECT_EQ(window.BottomChart()->Chart().ChartType, htMedianColumns);
  EXPECT_TRUE(window.Action(A::acLogarithmic)->isChecked());
  // Flips the static ViewAsName back on, since it lives beyond this window and would carry into
  // later tests.
  window.Action(A::acViewAsName)->trigger();
}

TEST_F(MainWindowTest, UserCommandsRunForTheSelectedProcessWithoutAShell) {
  {
    QSettings settings;
    // A template with placeholders; {FileName} is inside single quotes on purpose to check the
    // quote handling.
    settings.setValue("ProcessHandlers/Trace", "strace -p {ProcessID} -e '{FileName}'");
    // Configured only so that its single action can be counted; it is never triggered.
    settings.setValue("ConnectionHandlers/Who is", "https://who.example/{Address}");
  }
  TRecordingStarter starter;
  NewWindow().SetHandlerStarter(starter);
  FWindow->Start(false);
  TTreeNode* node = WaitForSleeper();
  ASSERT_NE(node, nullptr);
  // One action per configured key in each group.
  ASSERT_EQ(FWindow->ProcessHandlerActions().size(), 1u);
  ASSERT_EQ(FWindow->ConnectionHandlerActions().size(), 1u);
  QAction* trace = FWindow->ProcessHandlerActions()[0];
  EXPECT_EQ(trace->text(), QStringLiteral("Trace"));
  EXPECT_TRUE(FWindow->PopupFor(node)->actions().contains(trace));
  // The handler is the last entry of the process popup.
  EXPECT_EQ(FWindow->PopupFor(node)->actions().back(), trace);

  FWindow->SelectNodes({node});
  trace->trigger();
  ASSERT_EQ(starter.Started.size(), 1);
  // The template is split into arguments with no shell: the quotes vanish and each placeholder is
  // filled in, so with PID 4242 the list reads strace, -p, 4242, -e, /usr/bin/sleep.
  EXPECT_EQ(starter.Started[0],
            (QStringList{"strace", "-p", QString::number(SleeperPid()), "-e", QStringLiteral("/usr/bin/sleep")}));
  EXPECT_TRUE(FPrompts.Warnings.isEmpty());
}

TEST_F(MainWindowTest, PreferencesAreAppliedToTheChartAndSavedEvenOnCancel) {
  NewWindow().Start(false);
  TPreferences chosen;
  chosen.ColorScheme = 5;
  chosen.RecvColor = QColor(0x19, 0xBE, 0xC4);
  // Bit rates: the test expects the chart multiplier 1000 and the stored RateValue 1.
  chosen.RateValue = Common::rvBits;
  FDialogs.PreferencesAnswer = chosen;
  FWindow->Action(A::acPreferences)->trigger();
  EXPECT_EQ(FDialogs.PreferencesCalls, 1);
  // The chosen colour reaches the bottom chart straight after the dialog.
  EXPECT_EQ(FWindow->BottomChart()->Chart().RecvColor, QColor(0x19, 0xBE, 0xC4));
  EXPECT_EQ(FWindow->BottomChart()->Chart().Multiplier, 1000);
  QSettings settings;
  EXPECT_EQ(settings.value("Main/ColorScheme").toInt(), 5);
  EXPECT_EQ(settings.value("Main/RateValue").toInt(), 1);

  // Cancel: nothing changes, the settings are written all the same.
  FDialogs.PreferencesAnswer.reset();
  // Removing the key and syncing first means the reread below can only succeed if the cancelled
  // dialog wrote the settings again.
  settings.remove("Main/RecvColor");
  settings.sync();
  FWindow->Action(A::acPreferences)->trigger();
  EXPECT_EQ(FWindow->BottomChart()->Chart().RecvColor, QColor(0x19, 0xBE, 0xC4));
  QSettings reread;
  // The colour is stored as an integer colour reference and turned back into a QColor for the
  // comparison.
  EXPECT_EQ(ColorFromRef(static_cast<TColorRef>(reread.value("Main/RecvColor").toInt())), QColor(0x19, 0xBE, 0xC4));
  // The display settings are global, so they are reset to defaults for the tests that follow.
  DisplaySettings() = TSettings();
}

TEST_F(MainWindowTest, ChoosingALanguageTranslatesTheWindowAndIsRemembered) {
  // The data module is given a US English locale and linked to the window before Start.
  TdmMain dataModule(QLocale(QLocale::English, QLocale::UnitedStates));
  TfmQuillon& window = NewWindow();
  dataModule.SetMainWindow(&window);
  window.Start(false);
  GuiTest::WaitUntil([] { return false; }, 200); // the deferred start-up step
  QAction* german = nullptr;
  // Languages are matched on their action data, not on the caption shown.
  for (QAction* item : window.LanguageMenu()->actions())
    if (item->data().toString() == QStringLiteral("German")) german = item;
  ASSERT_NE(german, nullptr);
  EXPECT_EQ(window.LanguageMenu()->actions().back()->text(), QStringLiteral("Load From File"));
  EXPECT_EQ(window.Action(A::acExitApp)->text(), QStringLiteral("Exit"));

  german->trigger();
  EXPECT_TRUE(german->isChecked());
  EXPECT_EQ(Language().CurrentLanguage(), QStringLiteral("German"));
  // Compared with the translation rather than a fixed German word; EXPECT_NE shows the text really
  // changed.
  EXPECT_EQ(window.Action(A::acExitApp)->text(), Language().Translate(QStringLiteral("Exit")));
  EXPECT_NE(window.Action(A::acExitApp)->text(), QStringLiteral("Exit"));
  // The tree's column headers are translated too, not only the actions.
  EXPECT_EQ(window.TreeView()->model()->headerData(1, Qt::Horizontal).toString(),
            Language().Translate(QStringLiteral("Download")));
  EXPECT_EQ(QSettings().value("Main/Lang").toString(), QStringLiteral("German"));

  // Back to English: every text from its English original again.
  for (QAction* item : window.LanguageMenu()->actions())
    if (item->data().toString() == QStringLiteral("English")) item->trigger();
  EXPECT_EQ(window.Action(A::acExitApp)->text(), QStringLiteral("Exit"));
  // Destroys the window while the local data module it was given still exists; otherwise the
  // module would go first at the end of the test body and the window only in TearDown.
  FWindow.reset();
}

TEST_F(MainWindowTest, OnlyProcessesOnScreenRefreshTheirConnections) {
  TfmQuillon& window = NewWindow();
  // A fixed size, so the 80 rows cannot all fit on screen at once.
  window.resize(700, 420);
  window.Start(false);
  GuiTest::WaitUntil([] { return false; }, 300);
  // A device of many programs with connections (no service behind it: the rows stay as
  // merged while the test looks at them).
  auto device = std::make_unique<TNodeDevice>(QStringLiteral("127.0.0.1:1"), QString());
  // Set ready by hand, since no service will ever answer for this device.
  device->SetState(TDeviceState::dsReady);
  TTreeNode* node = window.Model().AddDevice(std::move(device));
  std::vector<GuiTest::TProcess> table;
  for (std::uint32_t i = 1; i <= 80; ++i)
    table.push_back({.Row = i, .Pid = 1000 + i, .Name = "/usr/bin/p" + std::to_string(i), .Connected = true});
  GuiTest::TReply reply(GuiTest::ProcessTableText(table));
  window.Model().OnProcessTable(*node->Device, reply.Reader(), TCommandContext::ForNode(node->Id));
  ASSERT_EQ(node->Children.size(), 80u);
  // Collapsing everything, the real service's device included, puts the new device at the top
  // before its own rows are expanded.
  window.TreeView()->collapseAll();
  window.TreeView()->expand(window.TreeView()->IndexOfNode(node));
  window.TreeView()->scrollTo(window.TreeView()->IndexOfNode(node), QAbstractItemView::PositionAtTop);
  TTreeNode* first = node->Children.front().get();
  TTreeNode* last = node->Children.back().get();
  // Scrolled to the top, the first process row is on screen and the 80th is not.
  EXPECT_TRUE(window.RowsOnScreen(*first));
  EXPECT_FALSE(window.RowsOnScreen(*last));

  window.TreeView()->scrollToBottom();
  EXPECT_FALSE(window.RowsOnScreen(*first));
  EXPECT_TRUE(window.RowsOnScreen(*last));

  // Under a collapsed device nothing is on screen; nor in a hidden window.
  window.TreeView()->collapse(window.TreeView()->IndexOfNode(node));
  EXPECT_FALSE(window.RowsOnScreen(*last));
  window.TreeView()->expand(window.TreeView()->IndexOfNode(node));
  window.TreeView()->scrollToBottom();
  // Closing hides the window to the tray, so no row counts as on screen even when scrolled to it.
  window.close();
  EXPECT_FALSE(window.RowsOnScreen(*last));
}

TEST_F(MainWindowTest, TheTaskbarDisplayFollowsItsOptionAndTakesTheFont) {
  TfmQuillon& window = NewWindow(); // "Display Speed in Taskbar" is on by default
  window.Start(false);
  ASSERT_NE(window.TaskbarElement(), nullptr);
  window.UpdateActions();
  EXPECT_TRUE(window.Action(A::acFont)->isEnabled());
  EXPECT_TRUE(window.Action(A::acTransparent)->isEnabled());
  // The check mark follows the taskbar element's own transparency state.
  EXPECT_EQ(window.Action(A::acTransparent)->isChecked(), window.TaskbarElement()->GetTransparent());

  QFont font = window.font();
  font.setPointSize(13);
  font.setBold(true);
  FDialogs.FontAnswer = font;
  window.Action(A::acFont)->trigger();
  EXPECT_EQ(FDialogs.FontCalls, 1);
  // The chosen point size and bold style are handed to the taskbar element.
  EXPECT_EQ(window.TaskbarElement()->GetFont().Size, 13);
  EXPECT_EQ(window.TaskbarElement()->GetFont().Style & 1, 1); // bold

  // Turning the option off destroys the element, disables its font and transparency actions and
  // stores the choice at once.
  window.Action(A::acTaskbar)->trigger(); // off
  EXPECT_EQ(window.TaskbarElement(), nullptr);
  window.UpdateActions();
  EXPECT_FALSE(window.Action(A::acFont)->isEnabled());
  EXPECT_FALSE(window.Action(A::acTransparent)->isEnabled());
  EXPECT_FALSE(QSettings().value("Main/Taskbar").toBool());
}

TEST_F(MainWindowTest, TheFloatingGraphOpensAndFollowsTheBottomChart) {
  TfmQuillon& window = NewWindow();
  window.Start(false);
  ASSERT_TRUE(Until([&] { return DeviceNode() && DeviceNode()->Device->State() == TDeviceState::dsReady; }));
  window.UpdateActions();
  ASSERT_TRUE(window.Action(A::acFloatingGraph)->isEnabled());
  // The graph is also in the tray menu, so it can be opened while the main window is hidden.
  EXPECT_TRUE(window.TrayMenu()->actions().contains(window.Action(A::acFloatingGraph)));
  window.Action(A::acFloatingGraph)->trigger();
  EXPECT_TRUE(window.FloatingGraph()->isVisible());
  window.Action(A::acChartColumns)->trigger();
  // Chart type choices from the main window reach the floating graph as well as the bottom chart.
  EXPECT_EQ(window.FloatingGraph()->Histogram()->Chart().ChartType, htMedianColumns);
  window.Action(A::acChartPolyline)->trigger();
  EXPECT_EQ(window.FloatingGraph()->Histogram()->Chart().ChartType, htLineGraph);
  // The main window hides in the notification area; the graph stays.
  window.close();
  // Closing the main window hides it to the tray and leaves the floating graph shown.
  EXPECT_TRUE(window.FloatingGraph()->isVisible());
}

TEST_F(MainWindowTest, UsageWindowsCascadeAndRememberTheirSize) {
  NewWindow().Start(false);
  ASSERT_TRUE(Until([&] { return DeviceNode() && DeviceNode()->Device->State() == TDeviceState::dsReady; }));
  FWindow->SelectNodes({DeviceNode()});
  // Each trigger opens a new usage window rather than reusing the last one.
  for (int i = 0; i < 3; ++i) Trigger(A::acObjectUsage); // the device's usage
  QList<QWidget*> windows;
  for (QWidget* child : FWindow->findChildren<QWidget*>())
    if (child->objectName() == QStringLiteral("fmUsageReport")) windows.append(child);
  ASSERT_EQ(windows.size(), 3);
  // Windows cascade by the style's title-bar height: with 20 pixels the third opens 40 pixels
  // right of and below the first.
  const int step = windows[0]->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, windows[0]);
  EXPECT_EQ(windows[1]->pos() - windows[0]->pos(), QPoint(step, step));
  EXPECT_EQ(windows[2]->pos() - windows[0]->pos(), QPoint(2 * step, 2 * step));

  windows[2]->resize(555, 333);
  // Closing a usage window stores its size in the settings.
  windows[2]->close();
  QSettings settings;
  EXPECT_EQ(settings.value("Usage/FormWidth").toInt(), 555);
  EXPECT_EQ(settings.value("Usage/FormHeight").toInt(), 333);
  // The next one opens at that size.
  Trigger(A::acDeviceUsage);
  QWidget* next = nullptr;
  for (QWidget* child : FWindow->findChildren<QWidget*>())
    if (child->objectName() == QStringLiteral("fmUsageReport") && child->isVisible() && child != windows[0] &&
        child != windows[1])
      next = child;
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(next->size(), QSize(555, 333));
}

} // namespace
