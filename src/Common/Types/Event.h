#pragma once

// An event object in the Windows sense: one thread waits, another sets it. An auto-reset
// event releases one waiter and falls back to non-signaled by itself; a manual-reset event
// stays signaled until Reset. Used for the shutdown event of every TWaitableThread and
// for the packet threads' wake-ups.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

namespace Common {

enum class TWaitResult { Signaled, Timeout };

class TEvent {
public:
  // Wait time meaning "no time-out".
  static constexpr uint32_t Infinite = 0xFFFFFFFF;

  explicit TEvent(bool ManualReset = false, bool InitialState = false);
  TEvent(const TEvent&) = delete;
  TEvent& operator=(const TEvent&) = delete;

  // Any thread. Wakes one waiter (auto-reset) or all of them (manual-reset).
  void Set();
  void Reset();

  // Blocks until the event is signaled or TimeoutMs milliseconds (steady clock) have
  // passed. An auto-reset event is consumed by the waiter that sees it signaled.
  TWaitResult WaitFor(uint32_t TimeoutMs);

  // One waiter of WaitForAnyEvent, registered with every event it waits on.
  struct TMultiWaiter {
    std::mutex Lock;
    std::condition_variable Changed;
    bool Woken = false; // guarded by Lock
  };

private:
  friend int WaitForAnyEvent(std::span<TEvent* const> Events, uint32_t TimeoutMs);

  // Consumes the signal of an auto-reset event; true when the event was signaled.
  bool TryAcquire();
  void AddWaiter(TMultiWaiter* Waiter);
  void RemoveWaiter(TMultiWaiter* Waiter);

  const bool FManualReset;
  std::mutex FLock;
  std::condition_variable FChanged;
  bool FSignaled;                      // guarded by FLock
  std::vector<TMultiWaiter*> FWaiters; // guarded by FLock; not owned
};

// Blocks until one of Events is signaled or TimeoutMs milliseconds have passed (Infinite:
// no time-out), like waiting for any of several event objects. Returns the index of the
// first signaled event in Events order, consuming it if it is auto-reset, or -1 on
// time-out. Woken by Set from any thread, without polling.
int WaitForAnyEvent(std::span<TEvent* const> Events, uint32_t TimeoutMs);

} // namespace Common
