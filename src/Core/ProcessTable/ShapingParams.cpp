#include "Core/ProcessTable/ShapingParams.h"

#include "Common/Exceptions.h"
#include "Core/Buffers.h"

#include <algorithm>
#include <limits>

namespace Core {

namespace {

void RaiseTokens(std::int32_t& tokens, std::int32_t limit, std::int32_t timerPeriod) {
  if (limit <= 0) return;
  // 64-bit so that limits near the top of the 32-bit range cannot overflow; the bucket
  // itself stays a signed 32-bit count.
  const std::int64_t rate = std::int64_t{limit} * 1024;
  const std::int64_t capacity = std::min<std::int64_t>(
      std::max<std::int64_t>(rate, TShapingParams::MinTokenCapacity), std::numeric_limits<std::int32_t>::max());
  // Exact for any period, not only the divisors of 1,000 (a late timer hands the whole
  // time it was away).
  const std::int64_t increment = rate * timerPeriod / 1000;
  if (tokens == capacity) return;
  tokens = static_cast<std::int32_t>(std::min<std::int64_t>(std::int64_t{tokens} + increment, capacity));
}

bool CanDequeue(Common::TCtrlType ctrlType, const TDataBuffer* head, std::uint32_t nowMs, std::int32_t limit,
                std::int32_t delay, std::int32_t tokens) {
  if (head == nullptr) return false;
  switch (ctrlType) {
    case Common::ctLimited:
      // A packet up to a full frame waits for its whole size; a larger one (a segmentation
      // offload packet of up to 64 KiB) only as long as a full frame would, and leaves the
      // bucket in debt (LowerTokens): it neither waits behind every small packet that fits
      // first nor gets more than its share over time.
      return limit == 0 || tokens >= std::min(head->Size, TShapingParams::MinTokenCapacity);
    case Common::ctDelayed:
      // The age is the signed difference of the two 32-bit stamps: it survives the clock's
      // wrap, and a packet stamped a moment after the caller read the clock is young, not
      // 49 days old. A delay of 0 (or below) releases at once.
      return delay <= 0 || static_cast<std::int32_t>(nowMs - head->Time) >= delay;
    default:
      return true;
  }
}

std::int32_t MsUntilDequeue(Common::TCtrlType ctrlType, const TDataBuffer* head, std::uint32_t nowMs,
                            std::int32_t limit, std::int32_t delay, std::int32_t tokens) {
  if (head == nullptr) return -1;
  if (CanDequeue(ctrlType, head, nowMs, limit, delay, tokens)) return 0;
  std::int64_t wait = 1;
  if (ctrlType == Common::ctLimited) {
    // The smallest period p with tokens + rate * p / 1000 >= need (RaiseTokens' sum).
    const std::int64_t rate = std::int64_t{limit} * 1024;
    const std::int64_t lacking = std::int64_t{std::min(head->Size, TShapingParams::MinTokenCapacity)} - tokens;
    wait = (lacking * 1000 + rate - 1) / rate;
  } else if (ctrlType == Common::ctDelayed) {
    wait = delay - static_cast<std::int32_t>(nowMs - head->Time);
  }
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(wait, 1, std::numeric_limits<std::int32_t>::max()));
}

void LowerTokens(Common::TCtrlType ctrlType, std::int32_t limit, std::int32_t& tokens, std::int32_t frameSize) {
  // The bucket may go below 0; the refills pay the debt back before the next release.
  if (ctrlType == Common::ctLimited && limit > 0 && tokens > 0)
    tokens = static_cast<std::int32_t>(
        std::max<std::int64_t>(std::int64_t{tokens} - frameSize, std::numeric_limits<std::int32_t>::min()));
}

} // namespace

void TShapingParams::RaiseShapingTokens(std::int32_t timerPeriod) {
  QL_ASSERT("Core.ProcessTable", timerPeriod > 0 && timerPeriod <= 1000);
  if (FCtrlType != Common::ctLimited) return;
  RaiseTokens(FRecvToken, FRecvLimit, timerPeriod);
  RaiseTokens(FSendToken, FSendLimit, timerPeriod);
}

bool TShapingParams::CanDequeueRecv(const TDataBuffer* head, std::uint32_t nowMs) const {
  return CanDequeue(FCtrlType, head, nowMs, FRecvLimit, FRecvDelay, FRecvToken);
}

bool TShapingParams::CanDequeueSend(const TDataBuffer* head, std::uint32_t nowMs) const {
  return CanDequeue(FCtrlType, head, nowMs, FSendLimit, FSendDelay, FSendToken);
}

std::int32_t TShapingParams::MsUntilDequeueRecv(const TDataBuffer* head, std::uint32_t nowMs) const {
  return MsUntilDequeue(FCtrlType, head, nowMs, FRecvLimit, FRecvDelay, FRecvToken);
}

std::int32_t TShapingParams::MsUntilDequeueSend(const TDataBuffer* head, std::uint32_t nowMs) const {
  return MsUntilDequeue(FCtrlType, head, nowMs, FSendLimit, FSendDelay, FSendToken);
}

void TShapingParams::LowerRecvTokens(std::int32_t frameSize) { LowerTokens(FCtrlType, FRecvLimit, FRecvToken, frameSize); }

void TShapingParams::LowerSendTokens(std::int32_t frameSize) { LowerTokens(FCtrlType, FSendLimit, FSendToken, frameSize); }

} // namespace Core
