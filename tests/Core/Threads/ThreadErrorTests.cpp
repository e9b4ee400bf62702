// Failures inside the packet threads: receive and send errors (logged, at most ten per
// thread object where the rule says so) and exceptions (a fatal event, the thread ends).

#include "Core/Threads/ThreadsFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>

namespace ThreadsTest {
namespace {

using namespace Platform::Divert;

std::size_t CountStartingWith(const std::vector<std::string>& events, const std::string& prefix) {
  return static_cast<std::size_t>(std::count_if(events.begin(), events.end(), [&](const std::string& e) {
    return e.compare(0, prefix.size(), prefix) == 0;
  }));
}

class ThreadErrorTest : public TEngineFixture {
protected:
  void SetUp() override {
    TEngineFixture::SetUp();
    CreateTable(false);
  }
};

TEST_F(ThreadErrorTest, ReceiveErrorsAreLoggedTenTimesPerThreadObject) {
  StartThreads();
  ASSERT_TRUE(FNet->WaitUntil([](const auto& s) { return s.BlockedReceivers == 2; }, 10s));
  // The handle goes away under the blocked receive: aborted once, invalid from then on.
  WinDivertClose(FEnqueueThread->WinDivert());
  ASSERT_TRUE(WaitUntil([&] { return FEnqueueThread->ErrorCount() == 10; }));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(FEnqueueThread->ErrorCount(), 10u);
  FEnqueueThread.reset();

  const std::vector<std::string> events = Events();
  EXPECT_EQ(CountStartingWith(events, "0|RecvEx() failed with error "), 10u);
  EXPECT_EQ(events.front(), "0|RecvEx() failed with error 995");
  EXPECT_EQ(events.back(), "0|RecvEx() failed with error 6");

  // A new thread object starts counting afresh.
  FEnqueueThread = std::make_unique<Core::TEnqueueThread>(*FTable, *FSettings, *FDatabase, *FLogger);
  EXPECT_EQ(FEnqueueThread->ErrorCount(), 0u);
}

TEST_F(ThreadErrorTest, FlowReceiveErrorsAreLoggedEveryTime) {
  StartThreads();
  ASSERT_TRUE(FNet->WaitUntil([](const auto& s) { return s.BlockedReceivers == 2; }, 10s));
  WinDivertClose(FFlowThread->WinDivert());
  while (FLogger->Count() <= 10) std::this_thread::yield();
  FFlowThread.reset();
  const std::vector<std::string> events = Events();
  EXPECT_GT(CountStartingWith(events, "0|Recv() failed with error "), 10u);
  EXPECT_EQ(CountStartingWith(events, "0|Recv() failed with error "), events.size());
}

TEST_F(ThreadErrorTest, SendErrorsAreLoggedTenTimesAndTheBatchesLost) {
  StoreDevice(Common::ctDelayed);
  // As the service does on storing it: the table holds every packet from now on.
  Locked([](Core::TProcessDictionary& t) { t.LoadShapingParams(); });
  StartThreads();
  ASSERT_FALSE(FDequeueThread->SniffMode());
  WinDivertClose(FDequeueThread->WinDivert());
  // One packet per pass: each is filed and taken before the next arrives.
  for (std::uint16_t id = 1; id <= 15; ++id) {
    InjectUnknown(id);
    ASSERT_TRUE(WaitUntil([&] {
      const Platform::Sim::TSimStats stats = FNet->Stats();
      return stats.Received >= id && stats.BlockedReceivers == 2 &&
             Locked([](Core::TProcessDictionary& t) { return t.PassQueue().Empty(); });
    }));
  }
  ASSERT_TRUE(WaitUntil([&] { return FDequeueThread->ErrorCount() == 10; }));
  StopThreads();
  EXPECT_EQ(FNet->Stats().Reinjected, 0u);
  EXPECT_EQ(FNet->Stats().Delivered, 0u);
  const std::vector<std::string> events = Events();
  EXPECT_EQ(CountStartingWith(events, "0|SendEx() failed (6)"), 10u);
  EXPECT_EQ(events.size(), 10u);
}

TEST_F(ThreadErrorTest, ExceptionInTheFlowThreadIsFatalAndEndsIt) {
  StartThreads();
  {
    // Creating the process item of the next flow will fail.
    Cross::TSQLiteLock lock(*FDatabase);
    FDatabase->ExecSQL("DROP TABLE USAGE");
    FDatabase->ExecSQL("DROP TABLE PROCESS");
  }
  FNet->InjectFlowEvent(WINDIVERT_EVENT_FLOW_ESTABLISHED, Flow(kPidA, 40000));
  ASSERT_TRUE(WaitUntil([&] { return FLogger->Count() == 1; }));
  // The thread has ended: later events stay in its queue.
  FNet->InjectFlowEvent(WINDIVERT_EVENT_FLOW_ESTABLISHED, Flow(kPidB, 40000));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(FNet->Stats().BlockedReceivers, 1u); // only the receive thread still waits

  const std::vector<std::string> events = Events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_NE(events[0].find("PROCESS"), std::string::npos) << events[0];
  EXPECT_EQ(events[1], std::string("0|") + Core::SInternalError);
  std::lock_guard lock(FExitLock);
  EXPECT_EQ(FExitCodes, std::vector<int>{Core::TLogger::FatalExitCode});
  FExitCodes.clear();
}

} // namespace
} // namespace ThreadsTest
