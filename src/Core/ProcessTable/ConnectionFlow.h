#pragma once

// Byte counting of processes and connections: a running total plus the per-second
// histories the console draws. None of this locks; every access happens with the process
// table's lock held.

#include "Common/Shaping.h"

#include <cstdint>
#include <memory>

namespace Core {

// One direction of one process or connection.
class TConnectionFlow {
public:
  TConnectionFlow();

  void AddBytes(std::uint64_t value) { FByteCount += value; }

  // Called once per second by the shaping tick. The first call only takes the baseline;
  // each later call pushes the bytes moved since the previous call into both histories.
  void RotateFlow();

  // Nothing moved in the last 2 minutes.
  bool IsEmpty() const { return FSmallFlow.GetSum() == 0; }

  const Common::TFlowInfo& SmallFlow() const { return FSmallFlow; }
  const Common::TFlowInfo& LargeFlow() const { return FLargeFlow; }
  std::uint64_t ByteCount() const { return FByteCount; }

private:
  std::uint64_t FByteCount = 0;  // bytes since the object was created
  std::uint64_t FLastSample = 0; // FByteCount at the previous rotation
  Common::TFlowInfo FSmallFlow;  // 120 s
  Common::TFlowInfo FLargeFlow;  // 7,200 s
  std::int32_t FSampleCount = 0; // rotations so far
};

using TConnectionFlowPtr = std::unique_ptr<TConnectionFlow>;

// Base of the process and connection items: owns their receive and send counters.
class TFlowableItem {
public:
  TFlowableItem();
  virtual ~TFlowableItem();
  TFlowableItem(const TFlowableItem&) = delete;
  TFlowableItem& operator=(const TFlowableItem&) = delete;

  void AddRecv(std::uint64_t recvBytes) { FRecvFlow->AddBytes(recvBytes); }
  void AddSend(std::uint64_t sendBytes) { FSendFlow->AddBytes(sendBytes); }

  TConnectionFlow& RecvFlow() { return *FRecvFlow; }
  const TConnectionFlow& RecvFlow() const { return *FRecvFlow; }
  TConnectionFlow& SendFlow() { return *FSendFlow; }
  const TConnectionFlow& SendFlow() const { return *FSendFlow; }

private:
  TConnectionFlowPtr FRecvFlow;
  TConnectionFlowPtr FSendFlow;
};

} // namespace Core
