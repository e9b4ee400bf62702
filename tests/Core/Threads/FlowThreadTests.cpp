// The flow thread: which flow events attribute a connection to a process, and what the
// table holds afterwards.

#include "Core/Threads/ThreadsFixture.h"

#include <unistd.h>

#include <gtest/gtest.h>

namespace ThreadsTest {
namespace {

using namespace Platform::Divert;
using Platform::Sim::TSimFlow;

class FlowThreadTest : public TEngineFixture {
protected:
  void SetUp() override {
    TEngineFixture::SetUp();
    CreateTable(false);
    FFlowThread = std::make_unique<Core::TFlowThread>(*FTable, *FSettings, *FLogger);
  }

  // The owner FlowHash names for flow, or 0.
  Platform::TProcessId Owner(const TSimFlow& flow) {
    const std::uint64_t hash = HashOf(flow);
    return Locked([hash](Core::TProcessDictionary& t) { return t.FlowHash().GetItem(hash); });
  }
  bool HasConnection(Platform::TProcessId pid, const TSimFlow& flow) {
    const std::uint64_t hash = HashOf(flow);
    return Locked([&](Core::TProcessDictionary& t) {
      Core::TProcessItem* item = t.GetItem(pid);
      return item != nullptr && item->Connections().ContainsKey(hash);
    });
  }
};

TEST_F(FlowThreadTest, EstablishedFlowIsAttributedToItsProcessAndDeletedFlowForgotten) {
  TSimFlow flow = Flow(kPidA, 40000);
  flow.Protocol = Platform::Sim::kProtocolUdp;
  flow.Outbound = false;
  Establish(flow);

  EXPECT_EQ(Owner(flow), kPidA);
  Locked([&](Core::TProcessDictionary& t) {
    // The first flow of a process the scan has not seen creates its item.
    Core::TProcessItem* item = t.GetItem(kPidA);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->FileName(), kPathA);
    const Core::TConnectionItem* connection = item->Connections().GetItem(HashOf(flow));
    ASSERT_NE(connection, nullptr);
    EXPECT_EQ(connection->Local().Addr(), flow.LocalAddr);
    EXPECT_EQ(connection->Local().Port(), 40000);
    EXPECT_EQ(connection->Remote().Addr(), flow.RemoteAddr);
    EXPECT_EQ(connection->Remote().Port(), 443);
    EXPECT_EQ(connection->Protocol(), Platform::Sim::kProtocolUdp);
    EXPECT_FALSE(connection->Outbound());
  });

  // The same flow under another process: the newest owner wins the flow map.
  TSimFlow flowB = flow;
  flowB.ProcessId = kPidB;
  Establish(flowB);
  EXPECT_EQ(Owner(flow), kPidB);

  Delete(flowB);
  EXPECT_EQ(Owner(flow), 0u);
  EXPECT_FALSE(HasConnection(kPidB, flow));
  EXPECT_TRUE(HasConnection(kPidA, flow)); // only the named process loses its connection
}

TEST_F(FlowThreadTest, SystemAndOwnProcessAndOtherEventsAreIgnored) {
  const TSimFlow system = Flow(4, 40001);
  const TSimFlow own = Flow(static_cast<Platform::TProcessId>(::getpid()), 40002);
  FNet->InjectFlowEvent(WINDIVERT_EVENT_SOCKET_CONNECT, Flow(kPidC, 40003));
  Establish(system);
  Establish(own);
  EXPECT_EQ(Owner(system), 0u);
  EXPECT_EQ(Owner(own), 0u);
  EXPECT_EQ(Owner(Flow(kPidC, 40003)), 0u);
  Locked([](Core::TProcessDictionary& t) {
    EXPECT_EQ(t.GetItem(4), nullptr);
    EXPECT_EQ(t.GetItem(static_cast<Platform::TProcessId>(::getpid())), nullptr);
    EXPECT_EQ(t.GetItem(kPidC), nullptr);
  });
}

TEST_F(FlowThreadTest, SkippedProcessGetsNoConnections) {
  StoreProcess(kPathB, {.Skipped = true});
  const TSimFlow flow = Flow(kPidB, 40000);
  Establish(flow);
  EXPECT_EQ(Owner(flow), 0u);
  EXPECT_FALSE(HasConnection(kPidB, flow));
  Locked([](Core::TProcessDictionary& t) { EXPECT_NE(t.GetItem(kPidB), nullptr); });
}

// A shell forks and the child then runs another program: the scan may meet the child in
// between. Its first flow shows the new program, which gets an item of its own; what the
// old item counted stays the old program's.
TEST_F(FlowThreadTest, ProcessThatRunsAnotherProgramGetsANewItemAtItsNextFlow) {
  FTable->GetRunningProcesses();
  std::int64_t oldRow = 0;
  Locked([&](Core::TProcessDictionary& t) {
    oldRow = t.GetItem(kPidA)->RowId();
    t.GetItem(kPidA)->AddRecv(500);
  });
  FProcesses.AddProcess({kPidA, "/usr/bin/delta", "Delta"}); // exec
  const TSimFlow flow = Flow(kPidA, 40000);
  Establish(flow);
  Locked([&](Core::TProcessDictionary& t) {
    Core::TProcessItem* item = t.GetItem(kPidA);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->FileName(), "/usr/bin/delta");
    EXPECT_NE(item->RowId(), oldRow);
    EXPECT_EQ(item->RecvFlow().ByteCount(), 0u);
    EXPECT_TRUE(item->Connections().ContainsKey(HashOf(flow)));
  });
  // The old program's count went to its usage with its item.
  EXPECT_EQ(FUsageQueue->Count(), 1);

  // Further flows of the same program keep the item.
  Establish(Flow(kPidA, 40001));
  Locked([&](Core::TProcessDictionary& t) { EXPECT_EQ(t.GetItem(kPidA)->Connections().Count(), 2); });
}

struct TLanCase {
  const char* Name;
  const char* Local;
  const char* Remote;
  bool FilterUsed;
  bool Registered;
};

class FlowLanFilterTest : public FlowThreadTest, public ::testing::WithParamInterface<TLanCase> {};

TEST_P(FlowLanFilterTest, LanConnectionsAreNotRegisteredWhileTheFilterIsOn) {
  const TLanCase& c = GetParam();
  {
    // No ranges: the handle's filter lets every flow through, the thread's own rule
    // decides.
    Core::TSettingsLock lock(*FSettings);
    FSettings->SetFilterUsed(c.FilterUsed);
    FSettings->FilterList().Clear();
  }
  FFlowThread.reset();
  FFlowThread = std::make_unique<Core::TFlowThread>(*FTable, *FSettings, *FLogger);
  const TSimFlow flow = Flow(kPidA, 40000, c.Local, c.Remote);
  Establish(flow);
  EXPECT_EQ(HasConnection(kPidA, flow), c.Registered);
  EXPECT_EQ(Owner(flow), c.Registered ? kPidA : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FlowLanFilterTest,
    ::testing::Values(TLanCase{"PublicRemote", "10.0.0.2", "203.0.113.5", true, true},
                      TLanCase{"PrivatePair", "10.0.0.2", "192.168.1.5", true, false},
                      TLanCase{"PrivatePairFilterOff", "10.0.0.2", "192.168.1.5", false, true},
                      TLanCase{"LinkLocalV6", "fe80::1", "fe80::2", true, false},
                      TLanCase{"SameV6Network", "2001:db8::2", "2001:db8::5", true, false},
                      TLanCase{"SameV6NetworkFilterOff", "2001:db8::2", "2001:db8::5", false, true},
                      TLanCase{"OtherV6Network", "2001:db8::2", "2001:db8:1::5", true, true}),
    [](const auto& info) { return info.param.Name; });

} // namespace
} // namespace ThreadsTest
