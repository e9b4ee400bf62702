// Devices against real services: QLCore with the simulated packet backend on a free
// loopback port, and a lying service (a bare HTTP server) for replies no real service
// sends.

#include "Common/HttpComm/GUIHttpClient.h"
#include "Common/IPUtil.h"
#include "Common/Types/Version.h"
#include "GUI/Device/DeviceManager.h"
#include "GUI/Device/DeviceWorker.h"
#include "GUI/Lang/Language.h"
#include "GUI/Device/PasswordStore.h"
#include "GUI/Model/DeviceTreeModel.h"
#include "GuiTestSupport.h"
#include "Support/ChildProcess.h"
#include "Support/FreePort.h"

#include <httplib.h>

#include <QElapsedTimer>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <map>
#include <thread>

using namespace std::chrono_literals;
using namespace GUI;
using TestSupport::TChildProcess;

namespace {

// Fixture shared by the device tests. The members are built in declaration order, so the model,
// prompts and password store exist before FManager takes references to them. FManager is destroyed
// first.
class TDeviceFixture : public ::testing::Test {
protected:
  void SetUp() override { GuiTest::App(); }

  TTreeNode* Device(int row = 0) { return FModel.DeviceNode(row); }
  TDeviceState State(int row = 0) { return Device(row)->Device->State(); }
  // DeviceCount() is tested first because State() reads DeviceNode(0), which exists only once a
  // device has been added. The default wait is 15000 ms.
  bool WaitForState(TDeviceState state, int timeoutMs = 15000) {
    return GuiTest::WaitUntil([&] { return FModel.DeviceCount() > 0 && State() == state; }, timeoutMs);
  }

  TDeviceTreeModel FModel;
  GuiTest::TRecordingPrompts FPrompts;
  GuiTest::TMemoryPasswordStore FPasswords;
  TDeviceManager FManager{FModel, FPrompts, FPasswords};
};

// Runs a real QLCore child with the simulated backend. It uses a free loopback port, and its
// config and data sit under a temporary directory that FDir owns.
class ServiceDeviceTest : public TDeviceFixture {
protected:
  void SetUp() override {
    TDeviceFixture::SetUp();
    FPort = TestSupport::FreePort();
    // The config is written before StartCore because StartCore passes this file to QLCore with
    // --config.
    TestSupport::WriteFile(FDir.Path() / "QLService.conf", "[Parameters]\nLocalOnly=1\n");
    StartCore();
  }
  // Device nodes go first, so no device is still talking to the service while it shuts down. Then
  // SIGTERM is sent and the wait lasts up to 10 s.
  void TearDown() override {
    while (FModel.DeviceCount() > 0) FModel.RemoveNode(FModel.DeviceNode(0));
    if (FCore) {
      FCore->Signal(SIGTERM);
      FCore->WaitFor(10s);
    }
  }
  // Also called after the service has been killed. It reuses the same port and data directory, so
  // the device's host address stays valid. A failed ASSERT here returns from StartCore alone, and
  // it prints the child's stderr so far.
  void StartCore() {
    FCore = std::make_unique<TChildProcess>(
        QLCORE_PATH, std::vector<std::string>{"--data-dir", (FDir.Path() / "data").string(), "--config",
                                              (FDir.Path() / "QLService.conf").string(), "--port",
                                              std::to_string(FPort), "--backend", "sim"});
    ASSERT_TRUE(FCore->WaitForStderr("Quillon engine has started", 20s)) << FCore->Stderr();
  }
  QString Host() const { return QStringLiteral("127.0.0.1:%1").arg(FPort); }
  // Ticks until the device node has process nodes.
  bool PollUntilProcesses() {
    // A poll is sent on each check while the node is still empty, because the service's first scan
    // may not have found any processes yet.
    return GuiTest::WaitUntil([&] {
      if (Device()->Children.empty()) FManager.PollProcessTables();
      return !Device()->Children.empty();
    });
  }

  TestSupport::TTempDir FDir;
  std::uint16_t FPort = 0;
  std::unique_ptr<TChildProcess> FCore;
};

TEST_F(ServiceDeviceTest, ConnectsPollsAndSumsTheService) {
  // The spy is attached before AddDevice so that an emission during setup is not missed.
  QSignalSpy totals(&FManager, &TDeviceManager::TotalsChanged);
  FManager.AddDevice(Host(), QString());
  // AddDevice returns while the session is still being set up.
  EXPECT_EQ(State(), TDeviceState::dsConnecting);
  ASSERT_TRUE(WaitForState(TDeviceState::dsReady)) << Device()->Device->ToString().toStdString();
  // The service runs on this machine, so the node name it reports is the local computer name, and
  // that name is also what ToString shows.
  const QString nodeName = QString::fromStdString(Common::GetComputerName());
  EXPECT_EQ(Device()->Device->NodeName(), nodeName);
  EXPECT_EQ(Device()->Device->ToString(), nodeName);
  EXPECT_TRUE(Device()->Device->IsLocal());
  // The two-hour totals follow the session without a tick; the process list once the
  // service's first scan found the processes.
  ASSERT_TRUE(GuiTest::WaitUntil([&] { return totals.count() > 0; }));
  ASSERT_TRUE(PollUntilProcesses()) << Device()->Device->ToString().toStdString();
  // Looks among the process nodes for QLCore's own pid. The service must be seeing itself.
  bool ownProcess = false;
  for (auto& child : Device()->Children)
    ownProcess |= child->Process->ProcessID() == static_cast<std::uint32_t>(FCore->Pid());
  EXPECT_TRUE(ownProcess);

  // Polling keeps the nodes: a process seen twice is the same node.
  TTreeNode* first = Device()->Children.front().get();
  const std::uint32_t pid = first->Process->ProcessID();
  const std::uint64_t id = first->Id;
  // Attached before Tick so that the merge signal caused by this tick is counted.
  QSignalSpy merged(&FModel, &TDeviceTreeModel::ProcessTableMerged);
  FManager.Tick();
  ASSERT_TRUE(GuiTest::WaitUntil([&] { return merged.count() > 0; }));
  const TTreeNode* again = FModel.FindNode(id);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->Process->ProcessID(), pid);
}

TEST_F(ServiceDeviceTest, WrongPasswordShowsNotConnectedAndTheRightOneConnects) {
  // A client with an empty password sets a password on the service. The names and values pair up
  // by position. The non-ASCII "é" exercises the password's encoding end to end.
  Common::TGUIHttpClient admin(Host().toStdString(), "");
  admin.SendCommand(Common::TXMLCommand::XmlSetSettings, {"filtered", "mstarts", "password"},
                    {true, std::int32_t{1}, std::string("sécret")});

  // A wrong password leaves the device not connected, and the reason shows in its label.
  FManager.AddDevice(Host(), QStringLiteral("wrong"));
  ASSERT_TRUE(GuiTest::WaitUntil([&] { return State() == TDeviceState::dsNotConnected; }));
  EXPECT_EQ(Device()->Device->ToString(), Host() + QStringLiteral(": Not connected (incorrect password)"));
  EXPECT_TRUE(FPrompts.Warnings.isEmpty()); // failures show in the tree, not in boxes

  // Reconnecting with the right password must reach ready and store that password in the device's
  // settings.
  FManager.ReconnectDevice(Device(), QStringLiteral("sécret"));
  ASSERT_TRUE(WaitForState(TDeviceState::dsReady)) << Device()->Device->ToString().toStdString();
  EXPECT_EQ(Device()->Device->Settings().Password, QStringLiteral("sécret"));
}

TEST_F(ServiceDeviceTest, ServiceKilledMidPollKeepsNodesAndComesBackOnTheReconnectTick) {
  FManager.AddDevice(Host(), QString());
  ASSERT_TRUE(WaitForState(TDeviceState::dsReady));
  ASSERT_TRUE(PollUntilProcesses());
  TTreeNode* node = Device()->Children.front().get();
  const std::uint64_t nodeId = node->Id;
  const std::int64_t bytes = node->Process->RecvBytes();
  // One tick while ready, so the tick count has already moved on before the kill.
  FManager.Tick(); // tick 0: device ready, nothing to reconnect

  // SIGKILL gives the service no chance to close connections cleanly. The next request fails at
  // the socket.
  FCore->Signal(SIGKILL);
  FCore->WaitFor(10s);
  FManager.Tick();
  ASSERT_TRUE(GuiTest::WaitUntil([&] { return State() == TDeviceState::dsNotConnected; }));
  EXPECT_NE(Device()->Device->LastError(), QStringLiteral("none"));
  // Failure texts are kept in lower case.
  EXPECT_EQ(Device()->Device->LastError(), Device()->Device->LastError().toLower());
  // The node keeps its last values: the same pointer under the same Id, and the same byte count.
  ASSERT_EQ(FModel.FindNode(nodeId), node); // last values stay
  EXPECT_EQ(node->Process->RecvBytes(), bytes);

  // The service comes back on the same port before the console notices.
  StartCore();
  // Not connected devices send nothing until the next multiple of 60 ticks.
  while (FManager.TickCount() % 60 != 0) {
    FManager.Tick();
    EXPECT_EQ(Device()->Device->QueuedCount(), 0);
    EXPECT_EQ(State(), TDeviceState::dsNotConnected);
  }
  // This tick lands on the multiple of 60 and starts the reconnect.
  FManager.Tick();
  ASSERT_TRUE(WaitForState(TDeviceState::dsReady)) << Device()->Device->ToString().toStdString();
  // FindNode is tested first, so node is read only while it is still in the tree. A merge from the
  // new service may drop it.
  ASSERT_TRUE(GuiTest::WaitUntil([&] { return FModel.FindNode(nodeId) == nullptr || node->Process->RecvBytes() >= 0; }));
}

TEST_F(ServiceDeviceTest, AnotherVersionWarnsOnceAndIsNotRetried) {
  // A console version unlike the service's own version, so session setup ends in a mismatch.
  FManager.SetConsoleVersion(QStringLiteral("0.0.1 build 7"));
  FManager.AddDevice(Host(), QString());
  ASSERT_TRUE(WaitForState(TDeviceState::dsVersionMismatch));
  ASSERT_TRUE(GuiTest::WaitUntil([&] { return FPrompts.Warnings.size() == 1; }));
  const QString version = QString::fromStdString(Common::GetVersionText());
  EXPECT_EQ(FPrompts.Warnings[0],
            QStringLiteral("You are trying to connect to a different version of Quillon.\n\nThe service version on %1 is "
                           "%2 while the management console version is 0.0.1 build 7.\n\nPlease update your "
                           "installation to the newest version.")
                .arg(QString::fromStdString(Common::GetComputerName()), version));
  EXPECT_EQ(Device()->Device->ToString(), Host() + QStringLiteral(": Version mismatch"));
  // 121 ticks pass two multiples of 60, where a not-connected device would retry. A mismatched
  // device must not retry at either one.
  for (int i = 0; i < 121; ++i) FManager.Tick();
  // The predicate is never true, so this only runs the event loop for 300 ms and lets any stray
  // reply arrive.
  GuiTest::WaitUntil([] { return false; }, 300);
  EXPECT_EQ(State(), TDeviceState::dsVersionMismatch);
  EXPECT_EQ(FPrompts.Warnings.size(), 1);
  EXPECT_EQ(Device()->Device->QueuedCount(), 0);
}

TEST_F(ServiceDeviceTest, RemovingDevicesWithQueuedRepliesNeitherHangsNorFails) {
  // Eight rounds, each removing the device at a different point in its reply stream.
  for (int round = 0; round < 8; ++round) {
    FManager.AddDevice(Host(), QString());
    ASSERT_TRUE(WaitForState(TDeviceState::dsReady));
    // Forty polls in a row, so replies are still pending when removal starts.
    for (int i = 0; i < 40; ++i) FManager.PollProcessTables();
    // Let some replies reach the hand-over, at a different point each round.
    GuiTest::WaitUntil([] { return false; }, round * 15);
    QElapsedTimer timer;
    timer.start();
    // A "no" to the confirmation must keep the device and return false. Only a "yes" removes it.
    FPrompts.Answer = false;
    EXPECT_FALSE(FManager.RemoveDevices({Device()}));
    EXPECT_EQ(FModel.DeviceCount(), 1);
    FPrompts.Answer = true;
    EXPECT_TRUE(FManager.RemoveDevices({Device()}));
    // Removal must not block on the replies still in flight.
    EXPECT_LT(timer.elapsed(), 5000);
    EXPECT_EQ(FModel.DeviceCount(), 0);
    // Gives hand-overs queued before the removal time to run against the removed device. They must
    // raise no warning.
    GuiTest::WaitUntil([] { return false; }, 50); // hand-overs queued before the removal
  }
  EXPECT_TRUE(FPrompts.Warnings.isEmpty());
  ASSERT_FALSE(FPrompts.Confirmations.isEmpty());
  EXPECT_EQ(FPrompts.Confirmations[0],
            QStringLiteral("This will remove the selected device from the list of connected devices. You can re-add it "
                           "again by clicking the 'Connect to' button."));
}

// A service that lies: answers XmlSessionSetup properly, then whatever the case says.
class LyingServiceTest : public TDeviceFixture {
protected:
  // Registers one POST handler that answers every command, then binds and listens on a thread of
  // its own.
  void SetUp() override {
    TDeviceFixture::SetUp();
    FServer.Post("/", [this](const httplib::Request& request, httplib::Response& response) {
      // Session setup is always answered properly, so the device reaches ready before the case's
      // reply is seen.
      if (request.body.find("XmlSessionSetup") != std::string::npos) {
        response.set_content(SessionReply(), "text/xml");
        return;
      }
      if (FStall) {
        while (!FStop) std::this_thread::sleep_for(10ms);
        return;
      }
      response.set_content(FBody, "text/xml");
    });
    // Binds to a free port on loopback. The listen call runs on FThread so the test thread stays
    // free.
    FPort = static_cast<std::uint16_t>(FServer.bind_to_any_port("127.0.0.1"));
    FThread = std::thread([this] { FServer.listen_after_bind(); });
  }
  void TearDown() override {
    while (FModel.DeviceCount() > 0) FModel.RemoveNode(FModel.DeviceNode(0));
    // FStop is set before stop() so that a stalled handler returns. Otherwise join() would wait on
    // it.
    FStop = true;
    FServer.stop();
    FThread.join();
  }
  // The version is the console's own, so no mismatch arises. The node name "liar" lets the tests
  // tell this service's replies apart.
  static std::string SessionReply() {
    return GuiTest::ReplyText(
        [](Common::TCommandWriter& w) {
          w.WriteString("version", Common::GetVersionText());
          w.WriteString("nodename", "liar");
          w.PushNode();
          w.OpenNode("settings");
          w.WriteBool("filtered", true);
          w.WriteInteger("mstarts", 1);
          w.PopNode();
          w.PushNode();
          w.OpenNode("limits");
          w.WriteInteger("ctrl-type", 0);
          w.PopNode();
        },
        Common::TXMLCommand::XmlSessionSetup);
  }
  QString Host() const { return QStringLiteral("127.0.0.1:%1").arg(FPort); }

  httplib::Server FServer;
  std::thread FThread;
  std::uint16_t FPort = 0;
  // The body sent for every command other than session setup. Each case sets it before adding its
  // device.
  std::string FBody;
  std::atomic<bool> FStall{false};
  std::atomic<bool> FStop{false};
};

TEST_F(LyingServiceTest, BadRepliesLeaveTheDeviceNotConnectedWithAReason) {
  // 65 MiB of 'A', one MiB more than the 64 MiB a reply may have.
  const std::string hugeFlow(65 * 1024 * 1024, 'A');
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"malformed xml", "<?xml version=\"1.0\"?><root><status>1</sta"},
      {"not a document", std::string("\x00\xff\xfe garbage", 12)},
      {"no process list", GuiTest::ReplyText([](Common::TCommandWriter&) {})},
      {"absurd control type", GuiTest::ProcessTableText({{.Pid = 1, .CtrlType = 1000}})},
      {"reply above 64 MiB", "<root><recv-flow>" + hugeFlow + "</recv-flow></root>"},
  };
  // Shorter time-outs for these cases.
  FManager.SetTimeouts({2000ms, 5000ms, 5000ms});
  for (const auto& [what, body] : cases) {
    FBody = body;
    FManager.AddDevice(Host(), QString());
    // Ready comes first, from session setup. The failure comes only with the first reply to a
    // later command.
    ASSERT_TRUE(WaitForState(TDeviceState::dsReady)) << what << ": " << Device()->Device->ToString().toStdString();
    EXPECT_EQ(Device()->Device->NodeName(), QStringLiteral("liar"));
    ASSERT_TRUE(WaitForState(TDeviceState::dsNotConnected, 30000)) << what;
    const QString error = Device()->Device->LastError();
    EXPECT_FALSE(error.isEmpty()) << what;
    EXPECT_NE(error, QStringLiteral("none")) << what;
    EXPECT_EQ(error, error.toLower()) << what;
    // Prints each case's reason, so the texts can be read in the test log.
    std::printf("%s: %s\n", what, error.toStdString().c_str());
    // The node is removed so that the next case's device is the only one and sits at row 0.
    FModel.RemoveNode(Device());
  }
  FBody.clear();
}

TEST_F(LyingServiceTest, RepliesBeyondTheConsolesBoundsLeaveTheDeviceNotConnected) {
  // Items that say next to nothing: the cost is in their number.
  const std::string tooManyItems = GuiTest::ReplyText([](Common::TCommandWriter& w) {
    w.OpenNode("process");
    // The loop runs to MaxItems inclusive, so the list holds MaxItems + 1 items, one beyond the
    // limit.
    for (std::size_t i = 0; i <= TReplyLimits::MaxItems; ++i) {
      w.PushNode();
      w.OpenNode("item");
      w.WriteCardinal("pid", static_cast<std::uint32_t>(i + 1));
      w.PopNode();
    }
  });
  const std::string longName =
      GuiTest::ProcessTableText({{.Pid = 7, .Name = "/opt/" + std::string(TReplyLimits::MaxText, 'n')}});
  // Blanks between the elements: no item, no text, only bytes.
  std::string manyBytes = GuiTest::ProcessTableText({{.Pid = 7}});
  // 6 is the length of "<root>". The spaces go just inside that element, so the reply exceeds
  // MaxBytes by the size of the document around them.
  manyBytes.insert(manyBytes.find("<root>") + 6, std::string(TReplyLimits::MaxBytes, ' '));
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"a list of more items than the console takes", tooManyItems},
      {"a name longer than any path", longName},
      {"more bytes than a reply may have", manyBytes},
  };
  FManager.SetTimeouts({2000ms, 5000ms, 5000ms});
  for (const auto& [what, body] : cases) {
    FBody = body;
    FManager.AddDevice(Host(), QString());
    ASSERT_TRUE(WaitForState(TDeviceState::dsReady)) << what << ": " << Device()->Device->ToString().toStdString();
    EXPECT_TRUE(WaitForState(TDeviceState::dsNotConnected, 20000)) << what;
    // Each of the three bounds must end in the same reason text.
    EXPECT_EQ(Device()->Device->LastError(), QStringLiteral("the reply is too large")) << what;
    // The label uses the node name "liar", learned during session setup, and not the host address.
    EXPECT_EQ(Device()->Device->ToString(), QStringLiteral("liar: Not connected (the reply is too large)")) << what;
    EXPECT_TRUE(Device()->Children.empty()) << what;
    FModel.RemoveNode(Device());
  }
  FBody.clear();
}

// The client's own texts about the connection follow the user's language; what a service
// says stays as it said it.
TEST_F(TDeviceFixture, ConnectionErrorsShowInTheUsersLanguage) {
  // The built-in texts are loaded first, so that German is available to switch to.
  Language().LoadBuiltIn();
  Language().SetLanguage(QStringLiteral("German"));
  using K = Common::EHttpSocketException::TKind;
  // The same address is used for every kind of failure, so only the wording differs between them.
  const std::string url = "http://127.0.0.1:9";
  const struct {
    K Kind;
    std::string Detail;
    const char* Expected;
  } cases[] = {
      {K::Connect, "", "Verbindung mit http://127.0.0.1:9 konnte nicht hergestellt werden"},
      {K::ConnectTimeout, "", "Zeitüberschreitung bei der Verbindung mit http://127.0.0.1:9"},
      {K::Read, "", "Die Verbindung mit http://127.0.0.1:9 wurde beim Warten auf die Antwort geschlossen oder ist abgelaufen"},
      {K::Write, "", "Die Verbindung mit http://127.0.0.1:9 wurde beim Senden der Anfrage geschlossen oder ist abgelaufen"},
      {K::TooLarge, "64", "Die Antwort von http://127.0.0.1:9 ist größer als 64 MiB"},
      {K::Other, "SSL server verification failed", "HTTP-Anfrage an http://127.0.0.1:9 fehlgeschlagen: SSL server verification failed"},
  };
  // Each exception is built with an English text as its last argument. The shown text must still
  // be German, so the console builds its own text from the kind, the address and the detail.
  for (const auto& c : cases)
    EXPECT_EQ(ClientErrorText(Common::EHttpSocketException(c.Kind, url, c.Detail, "english")), QString::fromUtf8(c.Expected));
  // A wrong password also has a text of the console's own.
  EXPECT_EQ(ClientErrorText(Common::EHttpIncorrectPassword()), QStringLiteral("Falsches Passwort"));
  // A service's reason, and a failure that names no address, pass as they are.
  EXPECT_EQ(ClientErrorText(Common::EHttpException("Unimplemented command")), QStringLiteral("Unimplemented command"));
  EXPECT_EQ(ClientErrorText(Common::EHttpSocketException("Invalid host")), QStringLiteral("Invalid host"));

  // A real refused connection: nothing listens on the port.
  const std::uint16_t port = TestSupport::FreePort();
  FManager.AddDevice(QStringLiteral("127.0.0.1:%1").arg(port), QString());
  const bool failed = WaitForState(TDeviceState::dsNotConnected);
  // The error is read before the language is reset. The count is checked first because Device()
  // needs a row.
  const QString error = FModel.DeviceCount() ? Device()->Device->LastError() : QString();
  // English is restored before any ASSERT. A failing ASSERT would return here, and German would
  // otherwise stay on for the tests that follow.
  Language().LoadFromText({});
  ASSERT_TRUE(failed);
  EXPECT_NE(error.indexOf(QStringLiteral("konnte nicht hergestellt werden")), -1) << error.toStdString();
  // The refused address must appear in the text, port included.
  EXPECT_NE(error.indexOf(QString::number(port)), -1) << error.toStdString();
  FModel.RemoveNode(Device());
}

TEST_F(LyingServiceTest, StalledReplyTimesOutAndRemovalDoesNotWaitForIt) {
  // Every command other than session setup hangs, so even the first one needs a time-out.
  FStall = true;
  // With one-second time-outs, the stalled request fails well within the 20 s wait.
  FManager.SetTimeouts({1000ms, 1000ms, 1000ms});
  FManager.AddDevice(Host(), QString());
  ASSERT_TRUE(WaitForState(TDeviceState::dsNotConnected, 20000));
  EXPECT_NE(Device()->Device->LastError().indexOf(QStringLiteral("timed out")), -1)
      << Device()->Device->LastError().toStdString();
  FModel.RemoveNode(Device());

  // With the default time-outs the request would hang for half a minute: removal breaks
  // it off.
  FManager.SetTimeouts(TNodeDevice::DefaultTimeouts());
  FManager.AddDevice(Host(), QString());
  // Session setup is not stalled, so the device still reaches ready.
  ASSERT_TRUE(WaitForState(TDeviceState::dsReady));
  FManager.PollProcessTables();
  // Gives the poll 200 ms to reach the server and stall there.
  GuiTest::WaitUntil([] { return false; }, 200);
  QElapsedTimer timer;
  timer.start();
  FModel.RemoveNode(Device());
  // Removal must break off the stalled request rather than wait for its time-out.
  EXPECT_LT(timer.elapsed(), 3000);
}

} // namespace
