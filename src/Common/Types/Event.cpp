#include "Common/Types/Event.h"

#include <chrono>

namespace Common {

TEvent::TEvent(bool ManualReset, bool InitialState)
    : FManualReset(ManualReset), FSignaled(InitialState) {}

void TEvent::Set() {
  {
    std::lock_guard lock(FLock);
    FSignaled = true;
  }
  if (FManualReset)
    FChanged.notify_all();
  else
    FChanged.notify_one();
}

void TEvent::Reset() {
  std::lock_guard lock(FLock);
  FSignaled = false;
}

TWaitResult TEvent::WaitFor(uint32_t TimeoutMs) {
  std::unique_lock lock(FLock);
  const auto isSignaled = [this] { return FSignaled; };
  if (TimeoutMs == Infinite)
    FChanged.wait(lock, isSignaled);
  else if (!FChanged.wait_for(lock, std::chrono::milliseconds(TimeoutMs), isSignaled))
    return TWaitResult::Timeout;
  if (!FManualReset)
    FSignaled = false;
  return TWaitResult::Signaled;
}

} // namespace Common
