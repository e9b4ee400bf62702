/*
 * Counts failed logins per client within a sliding window and turns them into a delay that doubles
 * for each failure beyond the free ones, capped at MaxDelay. Failed records a failure, DelayFor
 * reads the delay and Wait sleeps it unless Stop was called; every method holds FLock.
 */
#include "Core/Http/LoginThrottle.h"

#include <algorithm>

namespace Core {

void TLoginThrottle::Prune(TEntry& entry, TClock::time_point now) const {
  while (!entry.Recent.empty() && now - entry.Recent.front() >= FLimits.Window) entry.Recent.pop_front();
}

std::chrono::milliseconds TLoginThrottle::DelayFor(const std::string& client, TClock::time_point now) {
  std::lock_guard<std::mutex> lock(FLock);
  const auto it = FClients.find(client);
  if (it == FClients.end()) return std::chrono::milliseconds(0);
  Prune(it->second, now);
  const std::size_t recent = it->second.Recent.size();
  if (recent < FLimits.FreeFailures) return std::chrono::milliseconds(0);
  // Example: 5 recent failures with 3 free give 2 doublings, so FirstDelay times 4; the cap of 20
  // keeps the shift from overflowing.
  const std::size_t doublings = std::min<std::size_t>(recent - FLimits.FreeFailures, 20);
  return std::min(FLimits.MaxDelay, FLimits.FirstDelay * (std::int64_t{1} << doublings));
}

std::size_t TLoginThrottle::Failed(const std::string& client, TClock::time_point now) {
  std::lock_guard<std::mutex> lock(FLock);
  if (FClients.size() >= FLimits.MaxClients && FClients.find(client) == FClients.end()) ForgetQuietest(now);
  TEntry& entry = FClients[client];
  Prune(entry, now);
  // A full window of silence since the last failure starts a new burst, so it can be logged again.
  if (entry.BurstCount > 0 && now - entry.Last >= FLimits.Window) {
    entry.BurstCount = 0;
    entry.Logged = false;
  }
  entry.Recent.push_back(now);
  // Only the failures that decide the delay are kept.
  while (entry.Recent.size() > FLimits.FreeFailures + 32) entry.Recent.pop_front();
  entry.Last = now;
  ++entry.BurstCount;
  // The burst's count is returned once, when it first reaches the free failures; 0 otherwise.
  if (!entry.Logged && entry.Recent.size() >= FLimits.FreeFailures) {
    entry.Logged = true;
    return entry.BurstCount;
  }
  return 0;
}

void TLoginThrottle::ForgetQuietest(TClock::time_point now) {
  // Entries idle a full window go first; the oldest is dropped only if the table is still full.
  for (auto it = FClients.begin(); it != FClients.end();)
    it = now - it->second.Last >= FLimits.Window ? FClients.erase(it) : std::next(it);
  if (FClients.size() < FLimits.MaxClients) return;
  const auto quietest = std::min_element(FClients.begin(), FClients.end(),
                                         [](const auto& a, const auto& b) { return a.second.Last < b.second.Last; });
  FClients.erase(quietest);
}

bool TLoginThrottle::Wait(std::chrono::milliseconds delay) {
  std::unique_lock<std::mutex> lock(FLock);
  // False once Stop was called, true after the full delay.
  return !FStopped.wait_for(lock, delay, [this] { return FStopping; });
}

void TLoginThrottle::Stop() {
  {
    std::lock_guard<std::mutex> lock(FLock);
    FStopping = true;
  }
  FStopped.notify_all();
}

std::size_t TLoginThrottle::ClientCount() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FClients.size();
}

} // namespace Core
