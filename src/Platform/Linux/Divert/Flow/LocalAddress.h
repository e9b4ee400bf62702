#pragma once

// The local address the kernel picks for datagrams to a remote address, for flows of an
// unconnected UDP socket bound to the wildcard address (whose hooks see no local
// address). Found the way the stack itself finds it: a UDP socket connected to the remote
// end (a route lookup, no packet sent) and asked for its name; the answer is cached per
// remote address for a few seconds. Best effort: a socket that picks its source per
// datagram (IP_PKTINFO) or a route that changes meanwhile may use another address. Works
// in the network namespace of the calling thread; used from one thread at a time.

#include "Platform/Linux/Divert/Flow/FlowRecord.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <utility>

namespace Platform::Divert::Linux {

class TLocalAddressResolver {
public:
  // ownSocket is told the cookie of every socket the resolver opens, before it connects
  // it, so that the flow source can ignore the events that socket causes.
  explicit TLocalAddressResolver(std::function<void(std::uint64_t cookie)> ownSocket);

  // Fills tuple.LocalAddr when it is unspecified; false when no route leads to the
  // remote end (the tuple is left as it was).
  bool Resolve(TFlowTuple& tuple);

private:
  using TKey = std::pair<bool, std::array<std::uint8_t, 16>>; // IPv6, remote address
  struct TCached {
    std::array<std::uint8_t, 16> Local{};
    std::uint64_t TimeMs = 0;
  };
  static constexpr std::uint64_t kCacheMs = 5000;
  static constexpr std::size_t kCacheMax = 4096;

  std::function<void(std::uint64_t)> FOwnSocket;
  std::map<TKey, TCached> FCache;
};

} // namespace Platform::Divert::Linux
