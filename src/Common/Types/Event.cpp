#include "Common/Types/Event.h"

#include <chrono>

namespace Common {

TEvent::TEvent(bool ManualReset, bool InitialState)
    : FManualReset(ManualReset), FSignaled(InitialState) {}

void TEvent::Set() {
  {
    std::lock_guard lock(FLock);
    FSignaled = true;
    // Under FLock, so a waiter cannot unregister and vanish meanwhile. Lock order: an
    // event's FLock, then a waiter's Lock; WaitForAnyEvent never nests them the other way.
    for (TMultiWaiter* waiter : FWaiters) {
      {
        std::lock_guard waiterLock(waiter->Lock);
        waiter->Woken = true;
      }
      // Outside the waiter's lock: woken while it is still held, the waiter would only block
      // on it again (a second sleep and wake-up per event on the packet threads).
      waiter->Changed.notify_one();
    }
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

bool TEvent::TryAcquire() {
  std::lock_guard lock(FLock);
  if (!FSignaled)
    return false;
  if (!FManualReset)
    FSignaled = false;
  return true;
}

void TEvent::AddWaiter(TMultiWaiter* Waiter) {
  std::lock_guard lock(FLock);
  FWaiters.push_back(Waiter);
}

void TEvent::RemoveWaiter(TMultiWaiter* Waiter) {
  std::lock_guard lock(FLock);
  std::erase(FWaiters, Waiter);
}

int WaitForAnyEvent(std::span<TEvent* const> Events, uint32_t TimeoutMs) {
  TEvent::TMultiWaiter waiter;
  for (TEvent* event : Events)
    event->AddWaiter(&waiter);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
  int result = -1;
  for (;;) {
    // Clear the wake-up flag before looking, so a Set that lands after the look is seen.
    {
      std::lock_guard lock(waiter.Lock);
      waiter.Woken = false;
    }
    for (size_t i = 0; i < Events.size() && result < 0; ++i)
      if (Events[i]->TryAcquire())
        result = static_cast<int>(i);
    if (result >= 0)
      break;
    std::unique_lock lock(waiter.Lock);
    const auto isWoken = [&waiter] { return waiter.Woken; };
    if (TimeoutMs == TEvent::Infinite)
      waiter.Changed.wait(lock, isWoken);
    else if (!waiter.Changed.wait_until(lock, deadline, isWoken))
      break;
  }
  for (TEvent* event : Events)
    event->RemoveWaiter(&waiter);
  return result;
}

} // namespace Common
