#pragma once

// An event object in the Windows sense: one thread waits, another sets it. An auto-reset
// event releases one waiter and falls back to non-signaled by itself; a manual-reset event
// stays signaled until Reset. Used for the shutdown event of every TWaitableThread and
// for the packet threads' wake-ups.

#include <condition_variable>
#include <cstdint>
#include <mutex>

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

private:
  const bool FManualReset;
  std::mutex FLock;
  std::condition_variable FChanged;
  bool FSignaled; // guarded by FLock
};

} // namespace Common
