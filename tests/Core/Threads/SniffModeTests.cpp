// Sniff mode: which stored settings select it, counting per process and connection in
// both directions, and replacing the threads (mode change, LAN filter change) without
// losing what the table has counted.

#include "Core/Threads/ThreadsFixture.h"

#include "Core/Threads/QueueThread.h"
#include "Core/DBRows.h"

#include <gtest/gtest.h>

#include <string>

namespace ThreadsTest {
namespace {

using Platform::Sim::TSimFlow;

// IPv4 + TCP headers of the test packets.
constexpr std::uint64_t kHeaders = 40;

struct TModeCase {
  const char* Name;
  std::string Sql; // run on a fresh database
  bool SniffMode;
};

class ReadSniffModeTest : public TEngineFixture, public ::testing::WithParamInterface<TModeCase> {};

TEST_P(ReadSniffModeTest, OnlyControlTypesAndPrioritiesHoldPackets) {
  const TModeCase& c = GetParam();
  if (!c.Sql.empty()) {
    Cross::TSQLiteLock lock(*FDatabase);
    FDatabase->ExecSQL(c.Sql);
  }
  EXPECT_EQ(Core::TQueueThread::ReadSniffMode(*FDatabase), c.SniffMode);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ReadSniffModeTest,
    ::testing::Values(
        TModeCase{"Empty", "", true},
        TModeCase{"PlainProcess", "INSERT INTO PROCESS (FILE_NAME, RECV_LIMIT, RECV_DELAY, PINNED) VALUES ('/a', 5, 7, 1)",
                  true},
        TModeCase{"ProcessLimited", "INSERT INTO PROCESS (FILE_NAME, CTRL_TYPE) VALUES ('/a', 1)", false},
        TModeCase{"ProcessBlocked", "INSERT INTO PROCESS (FILE_NAME, CTRL_TYPE) VALUES ('/a', 3)", false},
        TModeCase{"ProcessPriority", "INSERT INTO PROCESS (FILE_NAME, PRIORITY) VALUES ('/a', 2)", false},
        TModeCase{"DeviceRegular", "INSERT INTO DEVICE (ID, CTRL_TYPE, RECV_LIMIT) VALUES (0, 0, 100)", true},
        TModeCase{"DeviceDelayed", "INSERT INTO DEVICE (ID, CTRL_TYPE) VALUES (0, 2)", false},
        TModeCase{"OtherDeviceRow", "INSERT INTO DEVICE (ID, CTRL_TYPE) VALUES (1, 1)", true}),
    [](const auto& info) { return info.param.Name; });

class SniffModeTest : public TEngineFixture {
protected:
  void SetUp() override {
    TEngineFixture::SetUp();
    CreateTable(false);
    StartThreads();
    ASSERT_TRUE(FEnqueueThread->SniffMode());
  }

  // The service's CheckSniffMode: replaces the receive and re-inject threads whose mode
  // no longer matches the database.
  void CheckSniffMode() {
    if (FEnqueueThread && FEnqueueThread->SniffModeChanged()) {
      FEnqueueThread.reset();
      FEnqueueThread = std::make_unique<Core::TEnqueueThread>(*FTable, *FSettings, *FDatabase, *FLogger);
    }
    if (FDequeueThread && FDequeueThread->SniffModeChanged()) {
      FDequeueThread.reset();
      FDequeueThread = std::make_unique<Core::TDequeueThread>(*FTable, *FSettings, *FDatabase, *FLogger);
    }
  }
};

TEST_F(SniffModeTest, CountsEveryPacketForItsProcessAndConnectionInBothDirections) {
  const TSimFlow a1 = Flow(kPidA, 40000);
  const TSimFlow a2 = Flow(kPidA, 40001);
  const TSimFlow b1 = Flow(kPidB, 40002, "2001:db8::2", "2001:db8:1::5");
  Establish(a1);
  Establish(a2);
  Establish(b1);

  Inject(a1, true, 100);
  Inject(a1, true, 200);
  Inject(a1, false, 500);
  Inject(a2, false, 300);
  Inject(b1, true, 50);
  Inject(b1, false, 60);
  InjectUnknown(1);

  const std::uint64_t aSend = 300 + 2 * kHeaders;
  const std::uint64_t aRecv = 800 + 2 * kHeaders;
  ASSERT_TRUE(WaitUntil([&] { return ProcessSend(kPidA) == aSend && ProcessRecv(kPidA) == aRecv; }));
  EXPECT_EQ(ConnectionSend(kPidA, a1), aSend);
  EXPECT_EQ(ConnectionRecv(kPidA, a1), 500 + kHeaders);
  EXPECT_EQ(ConnectionSend(kPidA, a2), 0u);
  EXPECT_EQ(ConnectionRecv(kPidA, a2), 300 + kHeaders);
  // IPv6 header is 40 bytes, TCP 20.
  ASSERT_TRUE(WaitUntil([&] { return ProcessRecv(kPidB) == 60 + 60; }));
  EXPECT_EQ(ProcessSend(kPidB), 50u + 60);
  EXPECT_EQ(ConnectionSend(kPidB, b1), 50u + 60);
  EXPECT_EQ(ConnectionRecv(kPidB, b1), 60u + 60);

  // The stack delivered everything itself; nothing was held, queued or re-injected.
  ASSERT_TRUE(FNet->WaitUntil([](const auto& s) { return s.Delivered == 7; }, 10s));
  const Platform::Sim::TSimStats stats = FNet->Stats();
  EXPECT_EQ(stats.Diverted, 0u);
  EXPECT_EQ(stats.Reinjected, 0u);
  Locked([](Core::TProcessDictionary& t) {
    EXPECT_EQ(t.PassQueue().Count(), 0);
    for (Core::TProcessItem* item : t.Values()) {
      EXPECT_EQ(item->RecvQueue().Count(), 0);
      EXPECT_EQ(item->SendQueue().Count(), 0);
    }
  });
}

// A connection's first packets come before its flow event, its last ones may come after
// the end event, and after its process has ended: a short-lived program on a fast link
// moves all of its bytes in that time. All of them count for it.
TEST_F(SniffModeTest, PacketsBeforeTheFlowEventAndAfterItsEndCountForTheFlowsProgram) {
  const TSimFlow a = Flow(kPidA, 40000);
  const TSimFlow b = Flow(kPidB, 40001);
  Establish(b);
  // b's packets go after a's through the one receive thread: once b's count, a's were seen.
  auto seen = [&](std::uint64_t bRecv) { return WaitUntil([&] { return ProcessRecv(kPidB) == bRecv; }); };

  Inject(a, false, 1000);
  Inject(a, true, 100);
  Inject(b, false, 10);
  ASSERT_TRUE(seen(10 + kHeaders));
  EXPECT_EQ(ProcessRecv(kPidA), 0u);
  Establish(a);
  EXPECT_EQ(ProcessRecv(kPidA), 1000 + kHeaders);
  EXPECT_EQ(ProcessSend(kPidA), 100 + kHeaders);
  EXPECT_EQ(ConnectionRecv(kPidA, a), 1000 + kHeaders);
  EXPECT_EQ(ConnectionSend(kPidA, a), 100 + kHeaders);

  // After the end event: the process counts them, the connection is gone.
  Delete(a);
  Inject(a, false, 2000);
  Inject(b, false, 10);
  ASSERT_TRUE(seen(2 * (10 + kHeaders)));
  EXPECT_EQ(ProcessRecv(kPidA), 3000 + 2 * kHeaders);

  // After the process has ended and its item has gone: its usage row gets them.
  std::int64_t row = 0;
  Locked([&](Core::TProcessDictionary& t) { row = t.GetItem(kPidA)->RowId(); });
  FProcesses.RemoveProcess(kPidA);
  FTable->DeleteZombies();
  Inject(a, false, 4000);
  Inject(b, false, 10);
  ASSERT_TRUE(seen(3 * (10 + kHeaders)));
  FTable->DeleteZombies();
  FUsageQueue->DequeueDatabase();
  Cross::TSQLiteLock lock(*FDatabase);
  EXPECT_EQ(CoreTest::Rows(*FDatabase, "SELECT SUM(RECV_BYTES), SUM(SEND_BYTES) FROM USAGE WHERE PROCESS_ID = " +
                                           std::to_string(row)),
            (std::vector<std::string>{std::to_string(7000 + 3 * kHeaders) + "|" + std::to_string(100 + kHeaders)}));
}

// Flows of processes left out of the accounting stay out, also before their flow event.
TEST_F(SniffModeTest, EarlyBytesOfASkippedProcessAreNotCounted) {
  StoreProcess(kPathA, {.Skipped = true});
  const TSimFlow a = Flow(kPidA, 40000);
  const TSimFlow b = Flow(kPidB, 40001);
  Establish(b);
  Inject(a, false, 1000);
  Inject(b, false, 10);
  ASSERT_TRUE(WaitUntil([&] { return ProcessRecv(kPidB) != 0; }));
  Establish(a);
  Delete(a);
  Inject(a, false, 1000);
  Inject(b, false, 10);
  ASSERT_TRUE(WaitUntil([&] { return ProcessRecv(kPidB) == 2 * (10 + kHeaders); }));
  EXPECT_EQ(ProcessRecv(kPidA), 0u);
}

TEST_F(SniffModeTest, OutboundRequestNamesTheRemoteHost) {
  TSimFlow flow = Flow(kPidA, 40000);
  flow.RemotePort = 80;
  Establish(flow);
  ASSERT_TRUE(FNet->InjectPacket(Packet(flow, true, "GET / HTTP/1.1\r\nHost: www.example.org\r\n\r\n"), true));
  ASSERT_TRUE(WaitUntil([&] { return ProcessSend(kPidA) != 0; }));
  Locked([&](Core::TProcessDictionary& t) {
    EXPECT_EQ(t.GetItem(kPidA)->Connections().GetItem(HashOf(flow))->Remote().HostName(), "www.example.org");
  });
}

TEST_F(SniffModeTest, SkippedProcessIsNotCounted) {
  const TSimFlow a = Flow(kPidA, 40000);
  const TSimFlow b = Flow(kPidB, 40001);
  Establish(a);
  Establish(b);
  Locked([](Core::TProcessDictionary& t) { t.GetItem(kPidA)->SetSkipped(true); });
  Inject(a, false, 100);
  Inject(b, false, 100);
  // Packets of one receive thread are handled in order: once b's counts, a's was seen.
  ASSERT_TRUE(WaitUntil([&] { return ProcessRecv(kPidB) != 0; }));
  EXPECT_EQ(ProcessRecv(kPidA), 0u);
  EXPECT_EQ(ConnectionRecv(kPidA, a), 0u);
}

TEST_F(SniffModeTest, ModeChangeReplacesTheQueueThreadsAndKeepsTheCounters) {
  const TSimFlow a = Flow(kPidA, 40000);
  Establish(a);
  Inject(a, false, 100);
  ASSERT_TRUE(WaitUntil([&] { return ProcessRecv(kPidA) == 100 + kHeaders; }));
  EXPECT_FALSE(FEnqueueThread->SniffModeChanged());

  // The first stored setting that holds packets: shaping mode.
  StoreProcess(kPathB, {.Priority = Common::prHigh});
  EXPECT_TRUE(FEnqueueThread->SniffModeChanged());
  EXPECT_TRUE(FDequeueThread->SniffModeChanged());
  const Core::TFlowThread* flowThread = FFlowThread.get();
  CheckSniffMode();
  EXPECT_EQ(FFlowThread.get(), flowThread);
  EXPECT_FALSE(FEnqueueThread->SniffMode());
  EXPECT_FALSE(FDequeueThread->SniffMode());
  EXPECT_FALSE(FEnqueueThread->SniffModeChanged());

  // The table and its flow map survive: a's packets are now held, released and counted
  // on release, on top of what was counted before.
  Inject(a, false, 200);
  ASSERT_TRUE(WaitReinjected(1));
  ASSERT_TRUE(WaitUntil([&] { return ProcessRecv(kPidA) == 300 + 2 * kHeaders; }));
  EXPECT_EQ(ConnectionRecv(kPidA, a), 300 + 2 * kHeaders);

  // Removing the last such setting: back to sniff mode.
  {
    Cross::TSQLiteLock lock(*FDatabase);
    FDatabase->ExecSQL("UPDATE PROCESS SET PRIORITY = 0");
  }
  CheckSniffMode();
  EXPECT_TRUE(FEnqueueThread->SniffMode());
  EXPECT_TRUE(FDequeueThread->SniffMode());
  Inject(a, true, 10);
  ASSERT_TRUE(WaitUntil([&] { return ProcessSend(kPidA) == 10 + kHeaders; }));
  EXPECT_EQ(FNet->Stats().Reinjected, 1u);
}

TEST_F(SniffModeTest, FilterChangeRebuildsAllThreadsWithTheNewFilterAndKeepsTheCounters) {
  const TSimFlow a = Flow(kPidA, 40000, "10.0.0.2", "192.168.7.7");
  {
    Core::TSettingsLock lock(*FSettings);
    FSettings->SetFilterUsed(false);
  }
  StopThreads();
  StartThreads();
  Establish(a);
  Inject(a, false, 100);
  ASSERT_TRUE(WaitUntil([&] { return ProcessRecv(kPidA) == 100 + kHeaders; }));

  // The service's RespawnOnFilterChange: the switch goes on, all three are recreated.
  {
    Core::TSettingsLock lock(*FSettings);
    FSettings->SetFilterUsed(true);
  }
  StopThreads();
  StartThreads();
  EXPECT_EQ(ProcessRecv(kPidA), 100 + kHeaders);
  EXPECT_EQ(ConnectionRecv(kPidA, a), 100 + kHeaders);

  // LAN traffic is no longer diverted at all: the stack delivers it uncounted.
  Inject(a, false, 100);
  ASSERT_TRUE(FNet->WaitUntil([](const auto& s) { return s.Delivered == 2; }, 10s));
  const TSimFlow b = Flow(kPidB, 40001);
  Establish(b);
  Inject(b, false, 100);
  ASSERT_TRUE(WaitUntil([&] { return ProcessRecv(kPidB) != 0; }));
  EXPECT_EQ(ProcessRecv(kPidA), 100 + kHeaders);
}

} // namespace
} // namespace ThreadsTest
