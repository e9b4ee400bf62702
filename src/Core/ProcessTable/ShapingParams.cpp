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
      return limit == 0 || tokens >= head->Size;
    case Common::ctDelayed:
      // The age is the signed difference of the two 32-bit stamps: it survives the clock's
      // wrap, and a packet stamped a moment after the caller read the clock is young, not
      // 49 days old. A delay of 0 (or below) releases at once.
      return delay <= 0 || static_cast<std::int32_t>(nowMs - head->Time) >= delay;
    default:
      return true;
  }
}

void LowerTokens(Common::TCtrlType ctrlType, std::int32_t limit, std::int32_t& tokens, std::int32_t frameSize) {
  if (ctrlType == Common::ctLimited && limit > 0 && tokens > 0) tokens -= frameSize;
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

void TShapingParams::LowerRecvTokens(std::int32_t frameSize) { LowerTokens(FCtrlType, FRecvLimit, FRecvToken, frameSize); }

void TShapingParams::LowerSendTokens(std::int32_t frameSize) { LowerTokens(FCtrlType, FSendLimit, FSendToken, frameSize); }

} // namespace Core
