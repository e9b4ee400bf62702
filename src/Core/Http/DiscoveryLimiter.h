#pragma once

// How many discovery replies the service sends: a few per source address, and a bounded
// number in all, so that a flood of requests (with forged source addresses, say) turns
// the service into neither a busy loop nor an amplifier aimed at someone else. Used by
// the discovery listener thread alone; not locked.

#include <cstdint>
#include <string>
#include <unordered_map>

namespace Core {

class TDiscoveryLimiter {
public:
  // Per source address: a burst of SourceBurst replies, then one per SourceRefillMs.
  static constexpr int SourceBurst = 4;
  static constexpr std::uint64_t SourceRefillMs = 250;
  // All sources together: a burst of TotalBurst, then one per TotalRefillMs.
  static constexpr int TotalBurst = 64;
  static constexpr std::uint64_t TotalRefillMs = 10;
  // Sources remembered at most; a new one past that is refused until some fall idle.
  static constexpr std::size_t MaxSources = 1024;

  // Whether a reply may go now to the source Address (its bytes, without the port);
  // NowMs is a monotonic clock in milliseconds. Counts the reply when it may.
  bool Allow(const std::string& Address, std::uint64_t NowMs);

  std::size_t SourceCount() const { return FSources.size(); }

private:
  struct TBucket {
    int Tokens = 0;
    std::uint64_t LastMs = 0; // when Tokens was last brought up to date
  };
  // Brings Bucket up to NowMs; true when it holds a token.
  static bool Refill(TBucket& Bucket, int Burst, std::uint64_t RefillMs, std::uint64_t NowMs);
  // Forgets the sources whose bucket is full again (idle long enough).
  void ForgetIdle(std::uint64_t NowMs);

  std::unordered_map<std::string, TBucket> FSources;
  TBucket FTotal{TotalBurst, 0};
  bool FStarted = false;
};

} // namespace Core
