/*
 * Implements the flow handle's queue. The source's thread calls Deliver, which filters each event
 * and appends it under FLock. Receivers wait on FArrived and take events from the front. Shutdown
 * and Close set flags under the same lock and wake every waiter, and Close then drops the source
 * once.
 */
#include "Platform/Linux/Divert/Flow/FlowHandle.h"

#include <algorithm>

namespace Platform::Divert::Linux {

TFlowHandle::TFlowHandle(TDivertFilterPtr filter, UINT64 flags) : FFilter(std::move(filter)), FFlags(flags) {}

TFlowHandle::~TFlowHandle() { Close(); }

void TFlowHandle::Attach(IFlowSourcePtr source) { FSource = std::move(source); }

bool TFlowHandle::RecvEx(void*, UINT, UINT* recvLen, WINDIVERT_ADDRESS* addr, UINT maxRecords, UINT* records,
                         LPOVERLAPPED overlapped) {
  *recvLen = 0;
  *records = 0;
  if (FFlags & WINDIVERT_FLAG_SEND_ONLY) {
    SetLastError(ERROR_ACCESS_DENIED, "The handle was opened SEND_ONLY.");
    return false;
  }
  std::unique_lock lock(FLock);
  // A woken receive that finds FClosed set fails with ERROR_OPERATION_ABORTED even if events are
  // queued, since that check comes before the queue is read.
  FArrived.wait(lock, [this] { return !FQueue.empty() || FRecvShut || FClosed; });
  if (FClosed) {
    SetLastError(ERROR_OPERATION_ABORTED);
    return false;
  }
  if (FQueue.empty()) {
    SetLastError(ERROR_NO_DATA);
    return false;
  }
  // A maxRecords of 0 is treated as 1. With 3 queued events and maxRecords 10, all 3 are copied.
  const UINT count = static_cast<UINT>(std::min<std::size_t>(FQueue.size(), std::max<UINT>(maxRecords, 1)));
  std::copy_n(FQueue.begin(), count, addr);
  FQueue.erase(FQueue.begin(), FQueue.begin() + count);
  *records = count;
  if (overlapped) CompleteOverlapped(overlapped, 0);
  return true;
}

bool TFlowHandle::SendEx(std::span<const TSendPacket>, UINT, UINT*, LPOVERLAPPED) {
  if (FFlags & WINDIVERT_FLAG_RECV_ONLY) {
    SetLastError(ERROR_ACCESS_DENIED, "The handle was opened RECV_ONLY.");
    return false;
  }
  SetLastError(ERROR_INVALID_PARAMETER, "Only NETWORK layer handles inject packets.");
  return false;
}

bool TFlowHandle::Shutdown(WINDIVERT_SHUTDOWN how) {
  std::lock_guard lock(FLock);
  // Shutdown without the RECV bit changes nothing, but it still wakes receivers, which then go
  // back to waiting.
  if (how & WINDIVERT_SHUTDOWN_RECV) FRecvShut = true;
  FArrived.notify_all();
  return true;
}

void TFlowHandle::Close() {
  {
    std::lock_guard lock(FLock);
    FClosed = true;
    FQueue.clear();
    FArrived.notify_all();
  }
  // The source's thread may be inside Deliver: it is joined here, outside FLock.
  std::call_once(FSourceStopped, [this] { FSource.reset(); });
}

void TFlowHandle::Deliver(const TFlowEvent& event) {
  const WINDIVERT_ADDRESS addr = MakeFlowAddress(event);
  // The filter runs before FLock is taken, so matching does not hold up receivers.
  if (!FFilter->Match(TFilterFields::FromFlow(addr))) return;
  std::lock_guard lock(FLock);
  if (FRecvShut || FClosed || (FFlags & WINDIVERT_FLAG_SEND_ONLY)) return;
  // When the queue is full, the newest event is dropped and counted, and older events stay queued.
  if (FQueue.size() >= kQueueLimit) {
    ++FLost;
    return;
  }
  FQueue.push_back(addr);
  FArrived.notify_one();
}

std::uint64_t TFlowHandle::Lost() const {
  std::lock_guard lock(FLock);
  return FLost;
}

} // namespace Platform::Divert::Linux
