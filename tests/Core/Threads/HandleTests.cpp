// How the packet threads open their diversion handles: layer, priority, flags (NO_INSTALL
// always added), filter text from the LAN filter settings, what shutting them down does,
// and the failure of an open.

#include "Core/Threads/ThreadsFixture.h"

#include "Platform/Divert/DivertBackend.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace ThreadsTest {
namespace {

using namespace Platform::Divert;

// Records every open and hands it on to a simulated network, or fails it.
class TRecordingBackend : public IDivertBackend {
public:
  // One open as the recorder received it, recorded before the call is passed on or failed, so a
  // failed open still appears in Opens().
  struct TOpen {
    std::string Filter;
    WINDIVERT_LAYER Layer;
    INT16 Priority;
    UINT64 Flags;
  };

  // A null inner backend makes every Open fail after recording it; a non-null one receives each
  // open unchanged.
  explicit TRecordingBackend(IDivertBackendPtr inner) : FInner(std::move(inner)) {}
  std::string Name() const override { return "recording"; }
  IDivertHandlePtr Open(TDivertFilterPtr filter, WINDIVERT_LAYER layer, INT16 priority, UINT64 flags) override {
    {
      // Open and Opens both take FLock, so the list can be copied while opens are being recorded.
      std::lock_guard lock(FLock);
      // The filter text is read here, before the filter pointer is moved on to the inner backend
      // below.
      FOpens.push_back({filter->Text(), layer, priority, flags});
    }
    if (!FInner) {
      // The error code and message set here are what
      // AFailedOpenRaisesTheSystemReasonAndLeavesNoThread expects to find in the EDivertError a
      // thread's constructor raises.
      SetLastError(ERROR_SERVICE_DOES_NOT_EXIST, "No QLDriver.");
      return nullptr;
    }
    return FInner->Open(std::move(filter), layer, priority, flags);
  }
  // Returns a copy taken under the lock, so the caller can inspect it while further opens are
  // recorded.
  std::vector<TOpen> Opens() const {
    std::lock_guard lock(FLock);
    return FOpens;
  }

private:
  IDivertBackendPtr FInner;
  mutable std::mutex FLock;
  std::vector<TOpen> FOpens; // guarded by FLock
};

// The filter text with the LAN filter off or its list empty; every expected filter starts with it.
const std::string kBase = "!loopback && (tcp || udp)";

// The default list of eight LAN ranges, as the filter writes them.
const std::string kDefaultRanges =
    " && (remoteAddr < 224.0.0.0 || remoteAddr > 224.0.0.255)"
    " && (remoteAddr < 10.0.0.0 || remoteAddr > 10.255.255.255)"
    " && (remoteAddr < 172.16.0.0 || remoteAddr > 172.31.255.255)"
    " && (remoteAddr < 192.168.0.0 || remoteAddr > 192.168.255.255)"
    " && (remoteAddr < 169.254.0.0 || remoteAddr > 169.254.255.255)"
    " && (remoteAddr < ff02:: || remoteAddr > ff02:ffff:ffff:ffff:ffff:ffff:ffff:ffff)"
    " && (remoteAddr < fe80:: || remoteAddr > febf:ffff:ffff:ffff:ffff:ffff:ffff:ffff)"
    " && (remoteAddr < fc00:: || remoteAddr > fdff:ffff:ffff:ffff:ffff:ffff:ffff:ffff)";

class HandleTest : public TEngineFixture {
protected:
  void SetUp() override {
    TEngineFixture::SetUp();
    // The recorder wraps the simulated network, so handles still open there. It is selected before
    // CreateTable and the threads, so that each thread's open goes through it.
    FRecorder = std::make_shared<TRecordingBackend>(FNet);
    SelectBackend(FRecorder);
    CreateTable(false);
  }

  // Replaces the whole range list under the settings lock. Each string is a "first-last" range, as
  // in the FilterTextTest cases.
  void SetFilter(bool used, std::vector<std::string> ranges) {
    Core::TSettingsLock lock(*FSettings);
    FSettings->SetFilterUsed(used);
    FSettings->FilterList().Clear();
    for (const std::string& range : ranges) FSettings->FilterList().AddFromString(range);
  }

  std::shared_ptr<TRecordingBackend> FRecorder;
};

struct THandleCase {
  bool SniffMode;
  // flow, receive, re-inject
  UINT64 Flags[3];
};

class HandleModeTest : public HandleTest, public ::testing::WithParamInterface<THandleCase> {};

TEST_P(HandleModeTest, EachThreadOpensItsHandleWithTheFixedParameters) {
  const THandleCase& c = GetParam();
  // A stored program rule puts the threads in shaping mode; without one they sniff, as the
  // SniffMode checks below confirm.
  if (!c.SniffMode) StoreProcess(kPathA, {.CtrlType = 1, .RecvLimit = 10});
  SetFilter(false, {});
  StartThreads();
  EXPECT_EQ(FEnqueueThread->SniffMode(), c.SniffMode);
  EXPECT_EQ(FDequeueThread->SniffMode(), c.SniffMode);

  const std::vector<TRecordingBackend::TOpen> opens = FRecorder->Opens();
  // One handle per thread, in the order flow, receive, re-inject: index 0 is on the flow layer,
  // and index 1 carries the receive thread's "!impostor" filter.
  ASSERT_EQ(opens.size(), 3u);
  const WINDIVERT_LAYER layers[] = {WINDIVERT_LAYER_FLOW, WINDIVERT_LAYER_NETWORK, WINDIVERT_LAYER_NETWORK};
  const INT16 priorities[] = {1, 0, -1};
  const std::string filters[] = {kBase, "!impostor && " + kBase, kBase};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(opens[i].Layer, layers[i]);
    EXPECT_EQ(opens[i].Priority, priorities[i]);
    // Whatever the mode, NO_INSTALL is OR'd into the flags each case lists.
    EXPECT_EQ(opens[i].Flags, c.Flags[i] | WINDIVERT_FLAG_NO_INSTALL);
    EXPECT_EQ(opens[i].Filter, filters[i]);
  }
  EXPECT_TRUE(FFlowThread->CanShutdown());
  EXPECT_TRUE(FEnqueueThread->CanShutdown());
  EXPECT_FALSE(FDequeueThread->CanShutdown());
}

// Flags per case in flow, receive, re-inject order: the flow handle's flag is the same in both
// modes, while the receive and re-inject flags depend on the mode.
INSTANTIATE_TEST_SUITE_P(Modes, HandleModeTest,
                         // The receive handle's copies hold their packets' headers (HEADERS, 0x40).
                         ::testing::Values(THandleCase{true, {5, 5 | 0x40, 9}}, THandleCase{false, {5, 4 | 0x40, 8}}),
                         [](const auto& info) { return info.param.SniffMode ? "Sniff" : "Shaping"; });

struct TFilterCase {
  const char* Name;
  bool Used;
  std::vector<std::string> Ranges; // empty and Used: the default list
  // When true, SetFilter is not called, so the settings keep what CreateTable left, and that
  // yields the eight default ranges.
  bool DefaultList;
  std::string Expected;
};

class FilterTextTest : public HandleTest, public ::testing::WithParamInterface<TFilterCase> {};

TEST_P(FilterTextTest, BaseFilterFollowsTheLanFilterSettings) {
  const TFilterCase& c = GetParam();
  if (!c.DefaultList) SetFilter(c.Used, c.Ranges);
  StartThreads();
  // The flow and re-inject threads share the same text; only the receive thread adds the
  // "!impostor && " prefix.
  EXPECT_EQ(FFlowThread->GetFilter(), c.Expected);
  EXPECT_EQ(FDequeueThread->GetFilter(), c.Expected);
  EXPECT_EQ(FEnqueueThread->GetFilter(), "!impostor && " + c.Expected);
  // What the layer was given, and parsed.
  const auto opens = FRecorder->Opens();
  ASSERT_EQ(opens.size(), 3u);
  // Index 1 is the receive handle, so the text the backend received matches that thread's
  // GetFilter.
  EXPECT_EQ(opens[1].Filter, "!impostor && " + c.Expected);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, FilterTextTest,
    ::testing::Values(
        TFilterCase{"Off", false, {"10.0.0.0-10.255.255.255"}, false, kBase},
        TFilterCase{"OnEmptyList", true, {}, false, kBase},
        TFilterCase{"OnDefaultList", true, {}, true, kBase + kDefaultRanges},
        TFilterCase{"OnInListOrder",
                    true,
                    {"192.168.1.0-192.168.1.255", "fe80::-fe80::ffff", "10.1.0.0-10.1.0.9"},
                    false,
                    kBase + " && (remoteAddr < 192.168.1.0 || remoteAddr > 192.168.1.255)" +
                        " && (remoteAddr < fe80:: || remoteAddr > fe80::ffff)" +
                        " && (remoteAddr < 10.1.0.0 || remoteAddr > 10.1.0.9)"}),
    [](const auto& info) { return info.param.Name; });

TEST_F(HandleTest, AFailedOpenRaisesTheSystemReasonAndLeavesNoThread) {
  SelectBackend(std::make_shared<TRecordingBackend>(nullptr));
  try {
    // The constructor opens the handle, so a failed open throws from the constructor and no thread
    // object is left behind.
    Core::TFlowThread thread(*FTable, *FSettings, *FLogger);
    FAIL() << "the open should have failed";
  } catch (const EDivertError& e) {
    EXPECT_EQ(e.ErrorCode(), ERROR_SERVICE_DOES_NOT_EXIST);
    // The exception text carries the message passed to SetLastError.
    EXPECT_NE(std::string(e.what()).find("No QLDriver."), std::string::npos) << e.what();
  }
  // The extra parentheses keep the commas of the braced initializer inside a single macro
  // argument.
  EXPECT_THROW((Core::TEnqueueThread{*FTable, *FSettings, *FDatabase, *FLogger}), EDivertError);
  EXPECT_THROW((Core::TDequeueThread{*FTable, *FSettings, *FDatabase, *FLogger}), EDivertError);
}

TEST_F(HandleTest, StoppingWakesBlockedReceivesAndClosesTheHandles) {
  StartThreads();
  // The flow and receive threads wait in their receives.
  ASSERT_TRUE(FNet->WaitUntil([](const auto& s) { return s.BlockedReceivers == 2; }, 10s));
  // Three handles are open, one for each thread.
  EXPECT_EQ(FNet->Stats().OpenHandles, 3u);
  // Stopping has to wake both blocked receives and close all three handles; afterwards the network
  // shows none left open and no receiver waiting.
  StopThreads();
  EXPECT_EQ(FNet->Stats().OpenHandles, 0u);
  EXPECT_EQ(FNet->Stats().BlockedReceivers, 0u);
  // A shutdown is no error.
  EXPECT_TRUE(Events().empty());
}

} // namespace
} // namespace ThreadsTest
