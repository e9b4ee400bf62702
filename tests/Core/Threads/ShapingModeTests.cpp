// Shaping mode: packets held in per-process queues and released by limit, delay and
// priority; blocked and overflowing traffic dropped; unknown flows passed unshaped; the
// last batch on stop. Times are the simulated network's (the monotonic clock the engine
// reads) and only bounded generously; most tests drive the shaping tick themselves.

#include "Core/Threads/ThreadsFixture.h"

#include "Common/Types/NamedEvent.h"
#include "Core/Threads/DequeueThread.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace ThreadsTest {
namespace {

using Platform::Sim::TSimFlow;
using Platform::Sim::TSimNetwork;
using Platform::Sim::TSimPacketRecord;

constexpr std::uint64_t kShapingHeaders = 40; // IPv4 + TCP

std::vector<std::uint16_t> Ids(const std::vector<TSimPacketRecord>& records) {
  std::vector<std::uint16_t> ids;
  for (const TSimPacketRecord& record : records) ids.push_back(TEngineFixture::IdOf(record.Data));
  return ids;
}

std::vector<std::uint16_t> Range(std::uint16_t first, std::uint16_t last) {
  std::vector<std::uint16_t> ids;
  for (std::uint32_t id = first; id <= last; ++id) ids.push_back(static_cast<std::uint16_t>(id));
  return ids;
}

class ShapingModeTest : public TEngineFixture {
protected:
  // Stores the rows, then the table (ticking only when asked) and the threads, which
  // find shaping mode in the database.
  void Start(bool shapingTimer = false) {
    CreateTable(shapingTimer);
    StartThreads();
    ASSERT_FALSE(FEnqueueThread->SniffMode());
    ASSERT_FALSE(FDequeueThread->SniffMode());
    WaitDiversion();
  }

  // A new process of a program with a rule is held from the re-inject thread's next pass
  // on (the service's tick wakes it every millisecond; here the test does).
  void Establish(const TSimFlow& flow) {
    TEngineFixture::Establish(flow);
    WaitDiversion();
  }

  // Wakes the re-inject thread until the network diverts what the table holds (the
  // processes with rules of their own, or everything).
  void WaitDiversion() {
    ASSERT_TRUE(WaitUntil([&] {
      std::vector<Platform::TProcessId> wanted;
      std::vector<std::uint8_t> wantedDirections;
      const bool all =
          Locked([&](Core::TProcessDictionary& t) { return t.HoldsAllTraffic(wanted, wantedDirections); });
      Common::OpenNamedEvent(Core::NewTokensEventName)->Set(); // a tick's wake-up, no tokens
      std::vector<Platform::Divert::UINT32> diverted;
      std::vector<Platform::Divert::UINT8> directions;
      return FNet->DivertsAll(&diverted, &directions) == all &&
             (all || (diverted == wanted && directions == wantedDirections));
    }));
  }

  // Makes the re-inject thread's next send wait until ReleaseSends: the packets queued
  // meanwhile all go into its next pass. Sends a packet with id 0 to start: of an unknown
  // flow, which only a device-wide rule or a priority holds, or of a held one.
  void HoldSends(const TSimFlow* held = nullptr) {
    FNet->SetSendCompletion(TSimNetwork::TSendCompletion::Deferred);
    if (held)
      Inject(*held, false, 10, 0);
    else
      InjectUnknown(0);
    ASSERT_TRUE(FNet->WaitUntil([](const auto& s) { return s.PendingSends == 1; }, 10s));
  }
  void ReleaseSends() {
    FNet->SetSendCompletion(TSimNetwork::TSendCompletion::Immediate);
    ASSERT_EQ(FNet->CompletePendingSends(), 1u);
  }
  // Both receiving threads are back in their receives: every packet injected so far has
  // been filed.
  void WaitReceivesIdle(std::uint64_t received) {
    ASSERT_TRUE(FNet->WaitUntil(
        [received](const auto& s) { return s.Received >= received && s.BlockedReceivers == 2; }, 10s));
  }
  // Ticks until count packets were re-injected (each tick wakes the re-inject thread).
  bool TickUntilReinjected(std::size_t count) {
    return WaitUntil([&] {
      FTable->ShapingTick(1);
      return FNet->Stats().Reinjected >= count;
    });
  }
};

TEST_F(ShapingModeTest, LimitedPacketWaitsUntilTheTokensCoverIt) {
  StoreProcess(kPathA, {.CtrlType = Common::ctLimited, .RecvLimit = 1});
  Start();
  const TSimFlow a = Flow(kPidA, 40000);
  Establish(a);
  Inject(a, false, 1500 - kShapingHeaders);
  ASSERT_TRUE(WaitUntil([&] { return RecvQueued(kPidA) == 1; }));

  // 1 KiB/s: a 1,000-ms tick brings 1,024 bytes, not enough for 1,500.
  FTable->ShapingTick(1000);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(FNet->Stats().Reinjected, 0u);
  EXPECT_EQ(RecvQueued(kPidA), 1);
  // Counted when it goes, not when it arrives.
  EXPECT_EQ(ProcessRecv(kPidA), 0u);

  // The bucket's minimum capacity is 1,500: the next tick fills it and the packet goes.
  FTable->ShapingTick(1000);
  ASSERT_TRUE(WaitReinjected(1));
  ASSERT_TRUE(WaitUntil([&] { return ProcessRecv(kPidA) == 1500; }));
  EXPECT_EQ(ConnectionRecv(kPidA, a), 1500u);
  Locked([](Core::TProcessDictionary& t) { EXPECT_EQ(t.GetItem(kPidA)->ShapingParams().RecvToken(), 0); });
}

TEST_F(ShapingModeTest, LimitedProcessIsReleasedAtTheTokenRate) {
  // 10 KiB/s = 10,240 bytes/s, bucket 10,240 bytes.
  StoreProcess(kPathA, {.CtrlType = Common::ctLimited, .RecvLimit = 10});
  Start(true);
  const TSimFlow a = Flow(kPidA, 40000);
  Establish(a);
  constexpr int kPackets = 20; // 20,000 bytes: at most a full bucket at once, then tokens
  for (int i = 1; i <= kPackets; ++i) Inject(a, false, 1000 - kShapingHeaders, static_cast<std::uint16_t>(i));
  ASSERT_TRUE(WaitReinjected(kPackets, 60s));

  const std::vector<TSimPacketRecord> sent = FNet->Reinjected();
  ASSERT_EQ(sent.size(), std::size_t{kPackets});
  EXPECT_EQ(Ids(sent), Range(1, kPackets));
  const std::uint64_t firstCapture = static_cast<std::uint64_t>(sent.front().Addr.Timestamp);
  const std::uint64_t span = sent.back().TimeMs - firstCapture;
  // At most a full bucket may go at once; the other 9,760 bytes need 976 ms of tokens
  // (10 bytes per 1-ms tick). Upper bound only against a stalled thread.
  EXPECT_GE(span, 800u);
  EXPECT_LE(span, 30000u);
  EXPECT_EQ(ProcessRecv(kPidA), kPackets * 1000u);
}

TEST_F(ShapingModeTest, DelayedPacketsGoNoEarlierThanTheDelayInArrivalOrder) {
  StoreProcess(kPathA, {.CtrlType = Common::ctDelayed, .RecvDelay = 500});
  Start(true);
  const TSimFlow a = Flow(kPidA, 40000);
  Establish(a);
  for (int i = 1; i <= 5; ++i) {
    Inject(a, false, 100, static_cast<std::uint16_t>(i));
    std::this_thread::sleep_for(20ms);
  }
  // Sending has no delay: it is not even held.
  Inject(a, true, 100, 99);
  ASSERT_TRUE(WaitReinjected(5, 30s));

  const std::vector<TSimPacketRecord> sent = FNet->Reinjected();
  std::vector<std::uint16_t> received;
  for (const TSimPacketRecord& record : sent) {
    if (record.Outbound) continue;
    received.push_back(IdOf(record.Data));
    const std::uint64_t waited = record.TimeMs - static_cast<std::uint64_t>(record.Addr.Timestamp);
    EXPECT_GE(waited, 500u) << "packet " << IdOf(record.Data);
    EXPECT_LE(waited, 15000u);
  }
  EXPECT_EQ(received, Range(1, 5));
  const std::vector<TSimPacketRecord> delivered = FNet->Delivered();
  ASSERT_FALSE(delivered.empty());
  EXPECT_EQ(IdOf(delivered.front().Data), 99); // the send packet overtook them
  EXPECT_FALSE(delivered.front().Reinjected);
  ASSERT_TRUE(WaitUntil([&] { return ProcessSend(kPidA) == 100 + kShapingHeaders; }));
}

struct TBlockCase {
  const char* Name;
  int OwnCtrlType;
  int DeviceCtrlType;
  bool Dropped;
  bool HoldsAll; // a device-wide rule holds every packet, a program's rule only its own
};

class BlockTest : public ShapingModeTest, public ::testing::WithParamInterface<TBlockCase> {};

TEST_P(BlockTest, BlockedTrafficIsNeverReinjected) {
  const TBlockCase& c = GetParam();
  StoreProcess(kPathA, {.CtrlType = c.OwnCtrlType});
  StoreDevice(c.DeviceCtrlType);
  Start();
  const TSimFlow a = Flow(kPidA, 40000);
  Establish(a);
  Inject(a, false, 100, 1);
  Inject(a, true, 100, 2);
  Inject(a, false, 100, 3);
  InjectUnknown(4); // filed after a's packets, by the same thread
  if (c.Dropped)
    ASSERT_TRUE(FNet->WaitUntil([&](const auto& s) { return s.Released == 3 && s.Reinjected == (c.HoldsAll ? 1u : 0u); }, 10s));
  else
    ASSERT_TRUE(WaitReinjected(4));
  std::this_thread::sleep_for(50ms);
  const std::vector<std::uint16_t> ids = Ids(FNet->Reinjected());
  if (c.Dropped) {
    // The packet of no known flow went on: held and released unshaped, or not held at all.
    EXPECT_EQ(ids, c.HoldsAll ? std::vector<std::uint16_t>{4} : std::vector<std::uint16_t>{});
    EXPECT_EQ(FNet->Stats().Delivered, 1u);
    EXPECT_EQ(ProcessRecv(kPidA) + ProcessSend(kPidA), 0u);
    // The network is told about every packet the engine threw away, or it would keep
    // holding them.
    EXPECT_EQ(FNet->Stats().Released, 3u);
    EXPECT_EQ(FNet->Stats().Held, 0u);
  } else {
    EXPECT_EQ(ids.size(), 4u);
    ASSERT_TRUE(WaitUntil([&] { return ProcessRecv(kPidA) == 2 * (100 + kShapingHeaders); }));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BlockTest,
    ::testing::Values(TBlockCase{"OwnBlock", Common::ctBlocked, Common::ctRegular, true, false},
                      TBlockCase{"DeviceBlock", Common::ctRegular, Common::ctBlocked, true, true},
                      TBlockCase{"OwnSettingOverDeviceBlock", Common::ctDelayed, Common::ctBlocked, false, true}),
    [](const auto& info) { return info.param.Name; });

TEST_F(ShapingModeTest, OneBatchServesHighThenNormalThenLow) {
  StoreProcess(kPathA, {.Priority = Common::prLow});
  StoreProcess(kPathC, {.Priority = Common::prHigh});
  Start();
  const TSimFlow a = Flow(kPidA, 40000);
  const TSimFlow b = Flow(kPidB, 40001);
  const TSimFlow c = Flow(kPidC, 40002);
  Establish(a);
  Establish(b);
  Establish(c);
  HoldSends();
  // Arriving lowest priority first.
  for (std::uint16_t i = 0; i < 3; ++i) {
    Inject(a, false, 100, static_cast<std::uint16_t>(10 + i));
    Inject(b, false, 100, static_cast<std::uint16_t>(20 + i));
    Inject(c, false, 100, static_cast<std::uint16_t>(30 + i));
  }
  ASSERT_TRUE(WaitUntil([&] { return RecvQueued(kPidA) == 3 && RecvQueued(kPidB) == 3 && RecvQueued(kPidC) == 3; }));
  ReleaseSends();
  ASSERT_TRUE(WaitReinjected(10));
  EXPECT_EQ(Ids(FNet->Reinjected()), (std::vector<std::uint16_t>{0, 30, 31, 32, 20, 21, 22, 10, 11, 12}));
}

struct TGateCase {
  Common::TPriority Priority;
  std::uint64_t High, Normal, Low;
  bool Allowed;
};

class PriorityGateTest : public ::testing::TestWithParam<TGateCase> {};

TEST_P(PriorityGateTest, LowerClassesGetAFractionOfTheHigherOnesBytes) {
  const TGateCase& c = GetParam();
  Core::TDequeueThread::TPrioStat stat{};
  stat[Common::prHigh] = c.High;
  stat[Common::prNormal] = c.Normal;
  stat[Common::prLow] = c.Low;
  EXPECT_EQ(Core::TDequeueThread::PriorityAllowed(c.Priority, stat), c.Allowed);
}

INSTANTIATE_TEST_SUITE_P(
    Windows, PriorityGateTest,
    ::testing::Values(TGateCase{Common::prHigh, 0, 10'000'000, 10'000'000, true},
                      TGateCase{Common::prNormal, 0, 10'000'000, 0, true},
                      // 100 KB of high: normal goes while it has released less than 20 KB.
                      TGateCase{Common::prNormal, 100'000, 19'999, 0, true},
                      TGateCase{Common::prNormal, 100'000, 20'000, 0, false},
                      TGateCase{Common::prLow, 0, 0, 10'000'000, true},
                      TGateCase{Common::prLow, 100'000, 0, 9'999, true},
                      TGateCase{Common::prLow, 100'000, 0, 10'000, false},
                      TGateCase{Common::prLow, 0, 50'000, 9'999, true},
                      TGateCase{Common::prLow, 0, 50'000, 10'000, false},
                      TGateCase{Common::prLow, 1'000'000, 50'000, 10'000, false},
                      TGateCase{Common::prLow, 1'000'000, 500'000, 10'000, true}));

TEST_F(ShapingModeTest, FullProcessQueueDropsTheNewestPackets) {
  StoreProcess(kPathA, {.CtrlType = Common::ctLimited, .RecvLimit = 1});
  FNet->SetQueueLimit(5000);
  Start();
  const TSimFlow a = Flow(kPidA, 40000);
  Establish(a);
  for (std::uint16_t id = 1; id <= 1003; ++id) Inject(a, false, 10, id);
  InjectUnknown(5000); // only a's packets are held: this one goes on at once
  ASSERT_TRUE(WaitUntil([&] { return RecvQueued(kPidA) == 1000 && FNet->Stats().Released == 3; }));
  EXPECT_EQ(FNet->Stats().Delivered, 1u);
  EXPECT_EQ(FNet->Stats().Reinjected, 0u);

  // Lift the limit: what was kept goes, in order; 1,001 to 1,003 are gone. The packets
  // held already stay held when the program's rule goes.
  Locked([](Core::TProcessDictionary& t) { t.GetItem(kPidA)->ShapingParams().SetCtrlType(Common::ctRegular); });
  ASSERT_TRUE(TickUntilReinjected(1000));
  std::this_thread::sleep_for(50ms);
  std::vector<std::uint16_t> expected;
  for (std::uint16_t id = 1; id <= 1000; ++id) expected.push_back(id);
  EXPECT_EQ(Ids(FNet->Reinjected()), expected);
  EXPECT_EQ(FNet->Stats().Held, 0u);
  EXPECT_EQ(FNet->Stats().Released, 3u); // re-injected packets are not released again
}

TEST_F(ShapingModeTest, FullPassQueueDropsTheNewestPackets) {
  StoreDevice(Common::ctLimited, 1, 1);
  FNet->SetQueueLimit(10000);
  Start();
  HoldSends();
  for (std::uint16_t id = 1; id <= 5003; ++id) InjectUnknown(id, static_cast<std::uint16_t>(1000 + id % 50));
  WaitReceivesIdle(5004);
  EXPECT_EQ(Locked([](Core::TProcessDictionary& t) { return t.PassQueue().Count(); }), 5000);

  ReleaseSends();
  ASSERT_TRUE(TickUntilReinjected(5001));
  InjectUnknown(6000);
  ASSERT_TRUE(TickUntilReinjected(5002));
  std::vector<std::uint16_t> expected = Range(0, 5000);
  expected.push_back(6000);
  EXPECT_EQ(Ids(FNet->Reinjected()), expected);
}

TEST_F(ShapingModeTest, UnknownFlowsPassUnshapedAndCountOnceTheirOwnerIsKnown) {
  StoreDevice(Common::ctLimited, 1, 1); // no tokens ever come: only unknown traffic moves
  Start();
  const TSimFlow a = Flow(kPidA, 40000);
  // Before its flow event: a's packet belongs to no one yet and goes unshaped.
  Inject(a, false, 100, 1);
  ASSERT_TRUE(WaitReinjected(1));
  EXPECT_EQ(ProcessRecv(kPidA), 0u);
  // The event names its owner: what went before counts for it.
  Establish(a);
  EXPECT_EQ(ProcessRecv(kPidA), 100u + 40);
  EXPECT_EQ(ConnectionRecv(kPidA, a), 100u + 40);
  Inject(a, false, 100, 2);
  InjectUnknown(3);
  ASSERT_TRUE(WaitReinjected(2));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(Ids(FNet->Reinjected()), (std::vector<std::uint16_t>{1, 3}));
  EXPECT_EQ(RecvQueued(kPidA), 1);
  EXPECT_EQ(ProcessRecv(kPidA), 100u + 40); // the held one counts when it goes
}

TEST_F(ShapingModeTest, ReleasedRequestNamesTheRemoteHost) {
  StoreProcess(kPathA, {.CtrlType = Common::ctDelayed});
  Start();
  TSimFlow a = Flow(kPidA, 40000);
  a.RemotePort = 80;
  Establish(a);
  HoldSends(&a);
  // One pass takes the receive packet, then the request: the name is read from the
  // request's bytes in the send batch.
  Inject(a, false, 300, 1);
  ASSERT_TRUE(FNet->InjectPacket(Packet(a, true, "GET / HTTP/1.1\r\nHost: shaped.example.org\r\n\r\n", 2), true));
  ASSERT_TRUE(WaitUntil([&] { return RecvQueued(kPidA) == 1 && SendQueued(kPidA) == 1; }));
  ReleaseSends();
  ASSERT_TRUE(WaitReinjected(3));
  EXPECT_EQ(Ids(FNet->Reinjected()), (std::vector<std::uint16_t>{0, 1, 2}));
  Locked([&](Core::TProcessDictionary& t) {
    EXPECT_EQ(t.GetItem(kPidA)->Connections().GetItem(HashOf(a))->Remote().HostName(), "shaped.example.org");
  });
}

// With rules of single programs only, the other programs' packets are not held: they go on
// at once and are counted from their copies.
TEST_F(ShapingModeTest, OnlyThePacketsOfProgramsWithRulesAreHeld) {
  StoreProcess(kPathA, {.CtrlType = Common::ctDelayed, .RecvDelay = 0});
  Start();
  const TSimFlow a = Flow(kPidA, 40000);
  const TSimFlow b = Flow(kPidB, 40001);
  Establish(a);
  Establish(b);
  std::vector<Platform::Divert::UINT32> diverted;
  EXPECT_FALSE(FNet->DivertsAll(&diverted));
  EXPECT_EQ(diverted, std::vector<Platform::Divert::UINT32>{kPidA});
  for (std::uint16_t id = 1; id <= 10; ++id) {
    Inject(a, id % 2 == 0, 100, id);
    Inject(b, id % 2 == 0, 100, static_cast<std::uint16_t>(100 + id));
  }
  ASSERT_TRUE(TickUntilReinjected(10));
  ASSERT_TRUE(WaitUntil([&] { return ProcessRecv(kPidB) + ProcessSend(kPidB) == 10 * (100 + kShapingHeaders); }));
  ASSERT_TRUE(WaitUntil([&] { return ProcessRecv(kPidA) + ProcessSend(kPidA) == 10 * (100 + kShapingHeaders); }));
  const Platform::Sim::TSimStats stats = FNet->Stats();
  EXPECT_EQ(stats.Diverted, 10u);
  EXPECT_EQ(stats.Copied, 10u);
  for (const TSimPacketRecord& record : FNet->Reinjected()) EXPECT_LT(IdOf(record.Data), 100);
  EXPECT_EQ(ConnectionRecv(kPidB, b), 5 * (100 + kShapingHeaders));
  EXPECT_EQ(ConnectionSend(kPidB, b), 5 * (100 + kShapingHeaders));

  // A priority weighs every program against the others: all traffic is held again.
  Locked([](Core::TProcessDictionary& t) { t.GetItem(kPidB)->SetPriority(Common::prLow); });
  WaitDiversion();
  EXPECT_TRUE(FNet->DivertsAll());
  // So does a device-wide rule, once the priority is gone.
  Locked([](Core::TProcessDictionary& t) {
    t.GetItem(kPidB)->SetPriority(Common::prNormal);
    t.ShapingParams().SetCtrlType(Common::ctLimited);
  });
  WaitDiversion();
  EXPECT_TRUE(FNet->DivertsAll());
  // A program left out of the accounting is not held for its rule.
  Locked([](Core::TProcessDictionary& t) {
    t.ShapingParams().SetCtrlType(Common::ctRegular);
    t.GetItem(kPidA)->SetSkipped(true);
  });
  WaitDiversion();
  EXPECT_FALSE(FNet->DivertsAll(&diverted));
  EXPECT_TRUE(diverted.empty());
}

// A rule holds only the directions it acts on: a download limit the inbound packets (the
// outbound ones, mostly acknowledgements, go on at once and are counted from their copies),
// an upload delay the outbound ones; a block, and a rule that names no direction, both.
TEST_F(ShapingModeTest, OnlyTheDirectionsARuleActsOnAreHeld) {
  using namespace Platform::Divert;
  struct TCase {
    const char* Name;
    TProcessRow Rule;
    std::uint8_t Held;
  };
  const std::vector<TCase> cases{
      {"download limit", {.CtrlType = Common::ctLimited, .RecvLimit = 100000}, WINDIVERT_DIVERT_INBOUND},
      {"upload limit", {.CtrlType = Common::ctLimited, .SendLimit = 100000}, WINDIVERT_DIVERT_OUTBOUND},
      {"upload delay", {.CtrlType = Common::ctDelayed, .SendDelay = 1}, WINDIVERT_DIVERT_OUTBOUND},
      {"both limits", {.CtrlType = Common::ctLimited, .RecvLimit = 100000, .SendLimit = 100000},
       WINDIVERT_DIVERT_BOTH},
      {"block", {.CtrlType = Common::ctBlocked}, WINDIVERT_DIVERT_BOTH},
      {"no values", {.CtrlType = Common::ctLimited}, WINDIVERT_DIVERT_BOTH},
  };
  StoreProcess(kPathA, {.CtrlType = Common::ctLimited, .RecvLimit = 100000});
  Start(true);
  const TSimFlow a = Flow(kPidA, 40000);
  Establish(a);
  std::uint64_t sent = 0, received = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Locked([&](Core::TProcessDictionary& t) {
      Core::TShapingParams& params = t.GetItem(kPidA)->ShapingParams();
      params.SetCtrlType(static_cast<Common::TCtrlType>(c.Rule.CtrlType));
      params.SetRecvLimit(c.Rule.RecvLimit);
      params.SetSendLimit(c.Rule.SendLimit);
      params.SetRecvDelay(c.Rule.RecvDelay);
      params.SetSendDelay(c.Rule.SendDelay);
    });
    WaitDiversion();
    std::vector<UINT32> ids;
    std::vector<UINT8> directions;
    ASSERT_FALSE(FNet->DivertsAll(&ids, &directions));
    EXPECT_EQ(ids, std::vector<UINT32>{kPidA});
    EXPECT_EQ(directions, std::vector<UINT8>{c.Held});
    if (c.Rule.CtrlType == Common::ctBlocked) continue;
    const Platform::Sim::TSimStats before = FNet->Stats();
    for (std::uint16_t id = 1; id <= 10; ++id) Inject(a, id % 2 == 0, 100, id);
    sent += 5 * (100 + kShapingHeaders);
    received += 5 * (100 + kShapingHeaders);
    ASSERT_TRUE(WaitUntil([&] { return ProcessRecv(kPidA) == received && ProcessSend(kPidA) == sent; }))
        << ProcessRecv(kPidA) << " / " << ProcessSend(kPidA);
    const Platform::Sim::TSimStats after = FNet->Stats();
    const std::uint64_t held = ((c.Held & WINDIVERT_DIVERT_INBOUND) ? 5 : 0) + ((c.Held & WINDIVERT_DIVERT_OUTBOUND) ? 5 : 0);
    EXPECT_EQ(after.Diverted - before.Diverted, held);
    EXPECT_EQ(after.Copied - before.Copied, 10 - held);
    ASSERT_TRUE(FNet->WaitUntil([&](const auto& s) { return s.Delivered - before.Delivered == 10; }, 10s));
  }
}

// A rule switched on and off while the program's packets arrive moves them between held
// and copied; each is counted once, whichever way it went.
TEST_F(ShapingModeTest, SwitchingARuleWhileTrafficFlowsCountsEveryPacketOnce) {
  StoreProcess(kPathA, {.CtrlType = Common::ctDelayed, .RecvDelay = 0, .SendDelay = 0});
  Start(true);
  const TSimFlow a = Flow(kPidA, 40000);
  const TSimFlow b = Flow(kPidB, 40001);
  Establish(a);
  Establish(b);
  constexpr int kPackets = 2000;
  const std::uint64_t receivedBefore = FNet->Stats().Received;
  for (int i = 1; i <= kPackets; ++i) {
    Inject(a, i % 3 == 0, 100, static_cast<std::uint16_t>(i));
    Inject(b, i % 3 == 0, 100, static_cast<std::uint16_t>(i));
    if (i % 100 != 0) continue;
    // Each run of 100 is taken in and leaves before the rule changes: a program's queue
    // holds 1,000 packets, and a burst beyond that is dropped, as on a real link. The
    // switch then happens with packets of both kinds still on their way out.
    ASSERT_TRUE(WaitUntil([&] { return FNet->Stats().Received - receivedBefore == 2u * i; }));
    Locked([i](Core::TProcessDictionary& t) {
      t.GetItem(kPidA)->ShapingParams().SetCtrlType(i % 200 == 0 ? Common::ctDelayed : Common::ctRegular);
    });
    WaitDiversion();
  }
  const std::uint64_t total = kPackets * (100 + kShapingHeaders);
  ASSERT_TRUE(WaitUntil([&] { return ProcessRecv(kPidA) + ProcessSend(kPidA) == total; }))
      << ProcessRecv(kPidA) + ProcessSend(kPidA) << " of " << total;
  ASSERT_TRUE(WaitUntil([&] { return ProcessRecv(kPidB) + ProcessSend(kPidB) == total; }));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(ProcessRecv(kPidA) + ProcessSend(kPidA), total);
  EXPECT_EQ(ConnectionRecv(kPidA, a) + ConnectionSend(kPidA, a), total);
  const Platform::Sim::TSimStats stats = FNet->Stats();
  EXPECT_GT(stats.Diverted, 0u);
  EXPECT_LT(stats.Diverted, std::uint64_t{kPackets});
  EXPECT_EQ(stats.Diverted + stats.Copied, 2u * kPackets);
  EXPECT_EQ(stats.Delivered, 2u * kPackets);
}

class SendCompletionTest : public ShapingModeTest,
                           public ::testing::WithParamInterface<TSimNetwork::TSendCompletion> {};

TEST_P(SendCompletionTest, SendsCompletingAtOnceOrLaterBothCount) {
  FNet->SetSendCompletion(GetParam());
  StoreDevice(Common::ctDelayed);
  Start();
  const TSimFlow a = Flow(kPidA, 40000);
  Establish(a);
  for (std::uint16_t id = 1; id <= 20; ++id) Inject(a, id % 2 == 0, 100, id);
  ASSERT_TRUE(WaitReinjected(20));
  ASSERT_TRUE(FNet->WaitUntil([](const auto& s) { return s.Delivered == 20; }, 10s));
  ASSERT_TRUE(WaitUntil([&] { return ProcessRecv(kPidA) + ProcessSend(kPidA) == 20 * (100 + kShapingHeaders); }));
  StopThreads();
  EXPECT_TRUE(Events().empty());
}

INSTANTIATE_TEST_SUITE_P(Modes, SendCompletionTest,
                         ::testing::Values(TSimNetwork::TSendCompletion::Immediate,
                                           TSimNetwork::TSendCompletion::PendingCompleted),
                         [](const auto& info) {
                           return info.param == TSimNetwork::TSendCompletion::Immediate ? "Immediate"
                                                                                        : "PendingCompleted";
                         });

TEST_F(ShapingModeTest, StoppingSendsOneLastBatchOfAtMost255Packets) {
  StoreProcess(kPathA, {.CtrlType = Common::ctLimited, .Priority = Common::prHigh, .RecvLimit = 1});
  StoreProcess(kPathB, {.CtrlType = Common::ctLimited, .RecvLimit = 1, .SendLimit = 1});
  FNet->SetQueueLimit(5000);
  Start();
  const TSimFlow a = Flow(kPidA, 40000);
  const TSimFlow b = Flow(kPidB, 40001);
  Establish(a);
  Establish(b);
  for (std::uint16_t id = 1; id <= 253; ++id) Inject(a, false, 10, id);
  for (std::uint16_t i = 0; i < 5; ++i) {
    Inject(b, false, 20, static_cast<std::uint16_t>(1000 + i));
    Inject(b, true, 30, static_cast<std::uint16_t>(2000 + i));
  }
  ASSERT_TRUE(WaitUntil([&] { return RecvQueued(kPidA) == 253 && RecvQueued(kPidB) == 5 && SendQueued(kPidB) == 5; }));
  EXPECT_EQ(FNet->Stats().Reinjected, 0u);

  // 253 of a leave room for one turn of b: its receive and its send packet.
  StopThreads();
  std::vector<std::uint16_t> expected = Range(1, 253);
  expected.push_back(1000);
  expected.push_back(2000);
  EXPECT_EQ(Ids(FNet->Reinjected()), expected);
  EXPECT_EQ(ProcessRecv(kPidA), 253 * (10 + kShapingHeaders));
  EXPECT_EQ(ProcessRecv(kPidB), 20 + kShapingHeaders);
  EXPECT_EQ(ProcessSend(kPidB), 30 + kShapingHeaders);
  EXPECT_EQ(RecvQueued(kPidB), 4);
  EXPECT_EQ(SendQueued(kPidB), 4);
}

} // namespace
} // namespace ThreadsTest
