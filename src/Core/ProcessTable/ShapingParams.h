#pragma once

// Shaping parameters of one process, or the device-wide ones, with the token buckets that
// enforce rate limits. Not locked itself: read and written with the process table's lock
// held (the shaping tick refills, the re-inject thread tests and charges).

#include "Common/Shaping.h"

#include <cstdint>

namespace Core {

struct TDataBuffer;

class TShapingParams {
public:
  // The smallest bucket, so a full-size 1,500-byte frame always fits whatever the limit.
  static constexpr std::int32_t MinTokenCapacity = 1500;

  // Shaping tick for TimerPeriod ms (1 to 1,000; more than the timer's period when it was
  // late). With ctLimited, each direction with a limit above 0 gains
  // rate * TimerPeriod / 1000 bytes, capped at its capacity
  // max(rate, 1,500), where rate = limit * 1,024 bytes/s. Tokens above the capacity (after
  // the limit was lowered) are cut to it.
  void RaiseShapingTokens(std::int32_t timerPeriod);

  // Whether the head of a queue may be released now; head == nullptr is an empty queue.
  // With ctLimited: when the tokens cover the head, or a full frame for a head larger than
  // one (the charge then leaves the bucket in debt).
  // nowMs is the millisecond clock (Platform::TimeGetTime); the age of the head is taken
  // as an unsigned 32-bit difference, so the clock may wrap between capture and release.
  bool CanDequeueRecv(const TDataBuffer* head, std::uint32_t nowMs) const;
  bool CanDequeueSend(const TDataBuffer* head, std::uint32_t nowMs) const;

  // Milliseconds of shaping ticks until the head may be released (as the two above
  // decide): 0 when it may go now, -1 for an empty queue. A limited head waits for the
  // tokens it lacks at the limit's rate, a delayed one for the rest of its delay. Ticks
  // that come at that pace release it no later than 1-ms ticks would.
  std::int32_t MsUntilDequeueRecv(const TDataBuffer* head, std::uint32_t nowMs) const;
  std::int32_t MsUntilDequeueSend(const TDataBuffer* head, std::uint32_t nowMs) const;

  // Charges a released frame: only with ctLimited, a limit above 0 and tokens above 0; the
  // tokens may go below 0 (a large frame), and the refills make up for it.
  void LowerRecvTokens(std::int32_t frameSize);
  void LowerSendTokens(std::int32_t frameSize);

  Common::TCtrlType CtrlType() const { return FCtrlType; }
  void SetCtrlType(Common::TCtrlType value) { FCtrlType = value; }
  std::int32_t RecvLimit() const { return FRecvLimit; }
  void SetRecvLimit(std::int32_t value) { FRecvLimit = value; }
  std::int32_t SendLimit() const { return FSendLimit; }
  void SetSendLimit(std::int32_t value) { FSendLimit = value; }
  std::int32_t RecvDelay() const { return FRecvDelay; }
  void SetRecvDelay(std::int32_t value) { FRecvDelay = value; }
  std::int32_t SendDelay() const { return FSendDelay; }
  void SetSendDelay(std::int32_t value) { FSendDelay = value; }
  std::int32_t RecvToken() const { return FRecvToken; }
  void SetRecvToken(std::int32_t value) { FRecvToken = value; }
  std::int32_t SendToken() const { return FSendToken; }
  void SetSendToken(std::int32_t value) { FSendToken = value; }

private:
  Common::TCtrlType FCtrlType = Common::ctRegular;
  std::int32_t FRecvToken = 0; // bytes the receive direction may still release now
  std::int32_t FSendToken = 0;
  std::int32_t FRecvLimit = 0; // KiB/s; 0 = no limit
  std::int32_t FSendLimit = 0;
  std::int32_t FRecvDelay = 0; // ms; 0 = none
  std::int32_t FSendDelay = 0;
};

} // namespace Core
