#pragma once

// Slows password guessing. Failed logins are counted per client (its address, or for a
// loopback client the account that owns its socket, so that one local user's mistakes
// never slow root down); after FreeFailures failures within Window every further attempt
// of that client waits before its password is even checked, twice as long as the one
// before, up to MaxDelay. A burst ends when the client has not failed for Window.
//
// Threads: any connection thread; one lock guards the table.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <string>

namespace Core {

struct TLoginThrottleLimits {
  std::size_t FreeFailures = 5;
  std::chrono::milliseconds Window{60'000};
  std::chrono::milliseconds FirstDelay{250};
  std::chrono::milliseconds MaxDelay{8'000};
  // Clients remembered at most; beyond it the quietest are forgotten first, so a flood
  // of addresses cannot grow the table without bound.
  std::size_t MaxClients = 4096;
};

class TLoginThrottle {
public:
  using TClock = std::chrono::steady_clock;

  explicit TLoginThrottle(TLoginThrottleLimits limits = {}) : FLimits(limits) {}

  // How long the client's next attempt must wait (0 while it is under the threshold).
  std::chrono::milliseconds DelayFor(const std::string& client, TClock::time_point now = TClock::now());
  // Records a failed attempt. Returns the burst's failure count when this failure is the
  // one that crossed the threshold (the moment to log it, once per burst), else 0.
  std::size_t Failed(const std::string& client, TClock::time_point now = TClock::now());

  // Sleeps for delay, or less when Stop is called. False when stopped.
  bool Wait(std::chrono::milliseconds delay);
  // Ends every Wait at once and makes later ones return at once.
  void Stop();

  std::size_t ClientCount() const;

private:
  struct TEntry {
    std::deque<TClock::time_point> Recent; // failures within Window, oldest first
    TClock::time_point Last{};
    std::size_t BurstCount = 0;
    bool Logged = false;
  };
  void Prune(TEntry& entry, TClock::time_point now) const;
  void ForgetQuietest(TClock::time_point now);

  const TLoginThrottleLimits FLimits;
  mutable std::mutex FLock;
  std::condition_variable FStopped;
  std::map<std::string, TEntry> FClients; // guarded by FLock
  bool FStopping = false;                 // guarded by FLock
};

} // namespace Core
