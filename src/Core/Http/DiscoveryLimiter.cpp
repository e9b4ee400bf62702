/*
 * Two token buckets decide each reply, one per source address and one for all sources together.
 * Allow refills both lazily from the clock value it is given, and takes a token from each only
 * when both hold one.
 */
#include "Core/Http/DiscoveryLimiter.h"

namespace Core {

bool TDiscoveryLimiter::Refill(TBucket& Bucket, int Burst, std::uint64_t RefillMs, std::uint64_t NowMs) {
  if (NowMs > Bucket.LastMs) {
    // Whole periods only: a bucket with 1 token, LastMs 1000 and NowMs 1600 earns 600 / 250 = 2.
    // That is fewer than the 3 missing, so it gets 3 tokens and LastMs 1500, carrying the last 100
    // ms forward.
    const std::uint64_t earned = (NowMs - Bucket.LastMs) / RefillMs;
    if (earned >= static_cast<std::uint64_t>(Burst - Bucket.Tokens)) {
      Bucket.Tokens = Burst;
      Bucket.LastMs = NowMs;
    } else {
      Bucket.Tokens += static_cast<int>(earned);
      // Keeps the part of a period not yet earned.
      Bucket.LastMs += earned * RefillMs;
    }
  }
  return Bucket.Tokens > 0;
}

void TDiscoveryLimiter::ForgetIdle(std::uint64_t NowMs) {
  for (auto it = FSources.begin(); it != FSources.end();) {
    Refill(it->second, SourceBurst, SourceRefillMs, NowMs);
    // A full bucket is exactly what a new entry starts with, so forgetting it changes no later
    // answer.
    if (it->second.Tokens == SourceBurst) it = FSources.erase(it);
    else ++it;
  }
}

bool TDiscoveryLimiter::Allow(const std::string& Address, std::uint64_t NowMs) {
  if (!FStarted) {
    FTotal.LastMs = NowMs;
    FStarted = true;
  }
  if (!Refill(FTotal, TotalBurst, TotalRefillMs, NowMs)) return false;
  auto found = FSources.find(Address);
  if (found == FSources.end()) {
    if (FSources.size() >= MaxSources) ForgetIdle(NowMs);
    if (FSources.size() >= MaxSources) return false;
    found = FSources.emplace(Address, TBucket{SourceBurst, NowMs}).first;
  } else if (!Refill(found->second, SourceBurst, SourceRefillMs, NowMs)) {
    return false;
  }
  // Both tokens are taken only here, after every check has passed, so a refused request spends
  // from neither bucket.
  --found->second.Tokens;
  --FTotal.Tokens;
  return true;
}

} // namespace Core
