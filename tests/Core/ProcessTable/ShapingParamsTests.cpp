#include "Core/ProcessTable/ShapingParams.h"

#include "Common/Exceptions.h"
#include "Core/Buffers.h"

#include <gtest/gtest.h>

using namespace Core;
using Common::ctBlocked;
using Common::ctDelayed;
using Common::ctLimited;
using Common::ctRegular;

namespace {

PDataBuffer Packet(std::int32_t size, std::uint32_t timeMs = 0) {
  PDataBuffer buffer = TDataBuffer::Allocate(size);
  buffer->Time = timeMs;
  return buffer;
}

TShapingParams Limited(std::int32_t recvLimit, std::int32_t sendLimit) {
  TShapingParams params;
  params.SetCtrlType(ctLimited);
  params.SetRecvLimit(recvLimit);
  params.SetSendLimit(sendLimit);
  return params;
}

} // namespace

TEST(ShapingParams, NewObjectIsAllZero) {
  const TShapingParams params;
  EXPECT_EQ(params.CtrlType(), ctRegular);
  EXPECT_EQ(params.RecvToken(), 0);
  EXPECT_EQ(params.SendToken(), 0);
  EXPECT_EQ(params.RecvLimit(), 0);
  EXPECT_EQ(params.SendDelay(), 0);
}

// Refill arithmetic: rate = limit * 1024, capacity = max(rate, 1500),
// increment = rate / (1000 / period).
TEST(ShapingParams, RefillTable) {
  struct TCase {
    std::int32_t Limit, Period, StartTokens, Ticks, Expected;
  };
  const TCase cases[] = {
      {1, 1, 0, 1, 1},              // 1 KiB/s: 1 byte per ms (1024 / 1000)
      {1, 1, 0, 1499, 1499},
      {1, 1, 0, 5000, 1500},        // capacity never below 1,500
      {100, 1, 0, 1, 102},          // 102400 / 1000
      {100, 1, 0, 2000, 102400},    // capacity = rate
      {100, 10, 0, 1, 1024},        // 102400 / (1000 / 10)
      {100, 3, 0, 1, 307},          // 102400 / 333
      {100, 1000, 0, 1, 102400},
      {1, 1, -500, 2, -498},        // an overdrawn bucket climbs back
      {10, 1, 10240, 1, 10240},     // full: unchanged
      {10, 1, 10235, 1, 10240},     // the last step is cut to the capacity
      {10, 1, 50000, 1, 10240},     // above capacity (limit lowered): cut
      {2097151, 1, 0, 1, 2147482},  // largest limit whose rate fits in 32 bits
      {2100000, 1, 0, 1, 2150400},  // beyond: computed in 64 bits, no overflow
  };
  for (const auto& c : cases) {
    TShapingParams params = Limited(c.Limit, c.Limit);
    params.SetRecvToken(c.StartTokens);
    params.SetSendToken(c.StartTokens);
    for (int i = 0; i < c.Ticks; ++i) params.RaiseShapingTokens(c.Period);
    EXPECT_EQ(params.RecvToken(), c.Expected) << c.Limit << " KiB/s, " << c.Period << " ms";
    EXPECT_EQ(params.SendToken(), c.Expected) << c.Limit << " KiB/s, " << c.Period << " ms";
  }
}

TEST(ShapingParams, RefillOnlyLimitedDirectionsOfLimitedType) {
  TShapingParams params = Limited(0, 1);
  params.RaiseShapingTokens(1);
  EXPECT_EQ(params.RecvToken(), 0);
  EXPECT_EQ(params.SendToken(), 1);

  for (const auto type : {ctRegular, ctDelayed, ctBlocked}) {
    TShapingParams other = Limited(10, 10);
    other.SetCtrlType(type);
    other.RaiseShapingTokens(1);
    EXPECT_EQ(other.RecvToken(), 0);
    EXPECT_EQ(other.SendToken(), 0);
  }
  TShapingParams negative = Limited(-5, -5);
  negative.RaiseShapingTokens(1);
  EXPECT_EQ(negative.RecvToken(), 0);
}

TEST(ShapingParams, TimerPeriodMustDivideASecond) {
  TShapingParams params = Limited(1, 1);
  EXPECT_THROW(params.RaiseShapingTokens(0), Common::EAssertionFailed);
  EXPECT_THROW(params.RaiseShapingTokens(1001), Common::EAssertionFailed);
}

TEST(ShapingParams, OneKiBPerSecondPassesFullFrameAfterOneAndAHalfSeconds) {
  TShapingParams params = Limited(1, 1);
  const PDataBuffer frame = Packet(1500);
  int ticks = 0;
  while (!params.CanDequeueRecv(frame.get(), 0)) {
    params.RaiseShapingTokens(1);
    ASSERT_LT(++ticks, 10000);
  }
  EXPECT_EQ(ticks, 1500);
  params.LowerRecvTokens(frame->Size);
  EXPECT_EQ(params.RecvToken(), 0);
  EXPECT_FALSE(params.CanDequeueRecv(frame.get(), 0));
  // The send direction has its own bucket.
  EXPECT_TRUE(params.CanDequeueSend(frame.get(), 0));
}

TEST(ShapingParams, ALongTickGainsItsTimeExactly) {
  // A late timer hands the whole time it was away: 7 ms of 100 KiB/s is 716 bytes, not
  // 1,000 / (1,000 / 7) of it; 1,000 ms is the full second.
  struct TCase {
    std::int32_t Period, Expected;
  };
  for (const TCase c : {TCase{1, 102}, TCase{7, 716}, TCase{333, 34099}, TCase{1000, 102400}}) {
    TShapingParams params = Limited(100, 100);
    params.SetRecvToken(0);
    params.RaiseShapingTokens(c.Period);
    EXPECT_EQ(params.RecvToken(), c.Expected) << c.Period << " ms";
  }
}

TEST(ShapingParams, LoweringLimitCutsTokensAtNextRefill) {
  TShapingParams params = Limited(100, 100);
  for (int i = 0; i < 1100; ++i) params.RaiseShapingTokens(1);
  EXPECT_EQ(params.RecvToken(), 102400);
  params.SetRecvLimit(2);
  EXPECT_EQ(params.RecvToken(), 102400); // changing the limit alone does not touch tokens
  params.RaiseShapingTokens(1);
  EXPECT_EQ(params.RecvToken(), 2048);
  EXPECT_EQ(params.SendToken(), 102400);
}

TEST(ShapingParams, ReleaseTestPerControlType) {
  struct TCase {
    Common::TCtrlType Type;
    std::int32_t Limit, Delay, Tokens;
    std::int32_t Size;
    std::uint32_t Time, Now;
    bool Released;
  };
  const TCase cases[] = {
      {ctLimited, 1, 0, 1499, 1500, 0, 0, false},
      {ctLimited, 1, 0, 1500, 1500, 0, 0, true},
      {ctLimited, 1, 0, -10, 60, 0, 0, false},
      {ctLimited, 0, 0, 0, 1500, 0, 0, true},          // limit 0: not limited
      {ctLimited, 0, 0, -5000, 1500, 0, 0, true},
      {ctLimited, 1, 500, 0, 1500, 0, 100000, false},  // a delay means nothing here
      {ctDelayed, 0, 0, 0, 1500, 100, 100, true},      // delay 0: at once
      {ctDelayed, 0, 50, 0, 1500, 100, 149, false},
      {ctDelayed, 0, 50, 0, 1500, 100, 150, true},
      {ctDelayed, 7, 50, 0, 1500, 100, 150, true},     // a limit means nothing here
      {ctDelayed, 0, 50, 0, 1500, 0xFFFFFFF0u, 0x21u, false},  // 49 ms across the wrap
      {ctDelayed, 0, 50, 0, 1500, 0xFFFFFFF0u, 0x20u, false},  // 48 ms across the wrap
      {ctDelayed, 0, 50, 0, 1500, 0xFFFFFFF0u, 0x22u, true},   // 50 ms
      // Stamped after the scheduler read its clock (the enqueue side got there first): a
      // negative age, not a huge one.
      {ctDelayed, 0, 50, 0, 1500, 101, 100, false},
      {ctDelayed, 0, 50, 0, 1500, 0x5u, 0xFFFFFFFEu, false},   // and across the wrap
      {ctRegular, 1, 50, 0, 1500, 0, 0, true},
      {ctBlocked, 1, 50, 0, 1500, 0, 0, true},         // dropping is the enqueue side's job
  };
  for (const auto& c : cases) {
    TShapingParams params;
    params.SetCtrlType(c.Type);
    params.SetRecvLimit(c.Limit);
    params.SetSendLimit(c.Limit);
    params.SetRecvDelay(c.Delay);
    params.SetSendDelay(c.Delay);
    params.SetRecvToken(c.Tokens);
    params.SetSendToken(c.Tokens);
    const PDataBuffer head = Packet(c.Size, c.Time);
    EXPECT_EQ(params.CanDequeueRecv(head.get(), c.Now), c.Released)
        << int(c.Type) << " limit " << c.Limit << " delay " << c.Delay << " now " << c.Now;
    EXPECT_EQ(params.CanDequeueSend(head.get(), c.Now), c.Released)
        << int(c.Type) << " limit " << c.Limit << " delay " << c.Delay << " now " << c.Now;
    // An empty queue never releases.
    EXPECT_FALSE(params.CanDequeueRecv(nullptr, c.Now));
    EXPECT_FALSE(params.CanDequeueSend(nullptr, c.Now));
  }
}

TEST(ShapingParams, DirectionsUseTheirOwnSettings) {
  TShapingParams params;
  params.SetCtrlType(ctDelayed);
  params.SetRecvDelay(100);
  const PDataBuffer head = Packet(60, 1000);
  EXPECT_FALSE(params.CanDequeueRecv(head.get(), 1050));
  EXPECT_TRUE(params.CanDequeueSend(head.get(), 1050));
}

TEST(ShapingParams, ChargeRules) {
  struct TCase {
    Common::TCtrlType Type;
    std::int32_t Limit, Tokens, Frame, Expected;
  };
  const TCase cases[] = {
      {ctLimited, 1, 1500, 1500, 0},
      {ctLimited, 1, 100, 1500, -1400}, // only "above 0" is required
      {ctLimited, 1, 0, 1500, 0},
      {ctLimited, 1, -3, 1500, -3},
      {ctLimited, 0, 1500, 1500, 1500},
      {ctLimited, -1, 1500, 1500, 1500},
      {ctRegular, 1, 1500, 1500, 1500},
      {ctDelayed, 1, 1500, 1500, 1500},
      {ctBlocked, 1, 1500, 1500, 1500},
  };
  for (const auto& c : cases) {
    TShapingParams params;
    params.SetCtrlType(c.Type);
    params.SetRecvLimit(c.Limit);
    params.SetRecvToken(c.Tokens);
    params.SetSendLimit(c.Limit);
    params.SetSendToken(c.Tokens);
    params.LowerRecvTokens(c.Frame);
    EXPECT_EQ(params.RecvToken(), c.Expected);
    EXPECT_EQ(params.SendToken(), c.Tokens); // untouched by the other direction
    params.LowerSendTokens(c.Frame);
    EXPECT_EQ(params.SendToken(), c.Expected);
  }
}

// A segmentation offload packet (up to 64 KiB) goes once a frame's worth is earned and
// leaves the bucket in debt: it does not wait for 64 KiB of tokens while smaller packets
// take them, and the rate over time stays the limit.
TEST(ShapingParams, PacketLargerThanAFrameGoesOnAFramesWorthAndLeavesDebt) {
  TShapingParams params = Limited(100, 100); // 102,400 bytes/s: 102 per 1-ms tick
  const PDataBuffer big = Packet(65000);
  const PDataBuffer frame = Packet(1500);
  int ticks = 0;
  while (!params.CanDequeueRecv(big.get(), 0)) {
    params.RaiseShapingTokens(1);
    ASSERT_LT(++ticks, 100);
  }
  EXPECT_EQ(ticks, 15); // 1,530 tokens: a frame's worth
  params.LowerRecvTokens(big->Size);
  EXPECT_EQ(params.RecvToken(), 1530 - 65000);
  // The next packet waits until the debt is paid: 65,000 bytes at the limit, about 0.64 s.
  ticks = 0;
  while (!params.CanDequeueRecv(frame.get(), 0)) {
    params.RaiseShapingTokens(1);
    ASSERT_LT(++ticks, 10000);
  }
  EXPECT_EQ(ticks, (65000 - 1530 + 1500 + 101) / 102);
}

// The wait the slowed shaping tick sleeps: one tick of that length releases the head, one
// a millisecond shorter does not (it never sleeps past the release).
TEST(ShapingParams, MsUntilDequeueIsTheShortestTickThatReleasesTheHead) {
  struct TCase {
    const char* Name;
    std::int32_t Limit;  // KiB/s, with ctLimited
    std::int32_t Tokens; // before the wait
    std::int32_t Size;
    std::int32_t Expected;
  };
  const TCase cases[] = {
      {"tokens cover it", 64, 2000, 1500, 0},
      {"64 KiB/s, a frame from nothing", 64, 0, 1500, 23},
      {"64 KiB/s, a small packet", 64, 0, 100, 2},
      {"1 MiB/s, in debt after a large packet", 1024, 1500 - 65000, 65000, 62},
      {"100 MiB/s, in debt after a large packet", 102400, 1500 - 65000, 65000, 1},
      {"1 KiB/s, one byte short", 1, 1499, 1500, 1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TShapingParams params = Limited(c.Limit, c.Limit);
    params.SetRecvToken(c.Tokens);
    params.SetSendToken(c.Tokens);
    const PDataBuffer head = Packet(c.Size);
    const std::int32_t wait = params.MsUntilDequeueRecv(head.get(), 0);
    EXPECT_EQ(wait, c.Expected);
    EXPECT_EQ(params.MsUntilDequeueSend(head.get(), 0), wait);
    if (wait <= 0) continue;
    TShapingParams shorter = params;
    if (wait > 1) {
      shorter.RaiseShapingTokens(wait - 1);
      EXPECT_FALSE(shorter.CanDequeueRecv(head.get(), 0));
    }
    params.RaiseShapingTokens(wait);
    EXPECT_TRUE(params.CanDequeueRecv(head.get(), 0));
  }

  TShapingParams delayed;
  delayed.SetCtrlType(ctDelayed);
  delayed.SetRecvDelay(500);
  const PDataBuffer young = Packet(100, 0xFFFFFF00u); // stamped just before the clock wrapped
  EXPECT_EQ(delayed.MsUntilDequeueRecv(young.get(), 0xFFFFFF00u + 200), 300);
  EXPECT_EQ(delayed.MsUntilDequeueRecv(young.get(), 0xFFFFFF00u + 500), 0);
  EXPECT_EQ(delayed.MsUntilDequeueSend(young.get(), 0xFFFFFF00u + 200), 0); // no send delay
  EXPECT_EQ(delayed.MsUntilDequeueRecv(nullptr, 0), -1);
  EXPECT_EQ(TShapingParams().MsUntilDequeueRecv(young.get(), 0), 0); // regular: at once
}
