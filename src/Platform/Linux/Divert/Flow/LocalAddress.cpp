/*
 * Fills the missing local end of a flow tuple. It first looks in a cache keyed by family and
 * remote address. On a miss or a stale entry it opens a throwaway UDP socket and reports its
 * cookie through FOwnSocket. It then connects that socket to the remote end, reads back the bound
 * address, and caches the result before writing it into the tuple.
 */
#include "Platform/Linux/Divert/Flow/LocalAddress.h"

#include "Platform/Clock.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace Platform::Divert::Linux {

TLocalAddressResolver::TLocalAddressResolver(std::function<void(std::uint64_t)> ownSocket)
    : FOwnSocket(std::move(ownSocket)) {}

bool TLocalAddressResolver::Resolve(TFlowTuple& tuple) {
  if (!tuple.LocalIsUnspecified()) return true;
  const std::uint64_t now = Platform::GetTickCount64();
  const TKey key{tuple.IPv6, tuple.RemoteAddr};
  // An entry is used only while younger than kCacheMs: stored at 1000 ms, it serves until 5999 ms,
  // and from 6000 ms it is looked up afresh and overwritten.
  if (const auto it = FCache.find(key); it != FCache.end() && now - it->second.TimeMs < kCacheMs) {
    tuple.LocalAddr = it->second.Local;
    return true;
  }

  const int family = tuple.IPv6 ? AF_INET6 : AF_INET;
  const int fd = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  std::uint64_t cookie = 0;
  socklen_t cookieLength = sizeof(cookie);
  // When the cookie cannot be read the callback is skipped and the lookup goes on anyway.
  if (::getsockopt(fd, SOL_SOCKET, SO_COOKIE, &cookie, &cookieLength) == 0) FOwnSocket(cookie);
  sockaddr_storage remote{};
  socklen_t length;
  if (tuple.IPv6) {
    auto& sin6 = reinterpret_cast<sockaddr_in6&>(remote);
    sin6.sin6_family = AF_INET6;
    // A zero remote port is replaced with 9 so the connect always names a nonzero port.
    sin6.sin6_port = htons(tuple.RemotePort != 0 ? tuple.RemotePort : 9);
    std::memcpy(&sin6.sin6_addr, tuple.RemoteAddr.data(), 16);
    length = sizeof(sin6);
  } else {
    auto& sin = reinterpret_cast<sockaddr_in&>(remote);
    sin.sin_family = AF_INET;
    sin.sin_port = htons(tuple.RemotePort != 0 ? tuple.RemotePort : 9);
    std::memcpy(&sin.sin_addr, tuple.RemoteAddr.data(), 4);
    length = sizeof(sin);
  }
  sockaddr_storage local{};
  socklen_t localLength = sizeof(local);
  const bool found = ::connect(fd, reinterpret_cast<sockaddr*>(&remote), length) == 0 &&
                     ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) == 0;
  ::close(fd);
  // Failures are not cached, so the next call for the same remote tries again.
  if (!found) return false;

  std::array<std::uint8_t, 16> address{};
  if (tuple.IPv6)
    std::memcpy(address.data(), &reinterpret_cast<const sockaddr_in6&>(local).sin6_addr, 16);
  else
    std::memcpy(address.data(), &reinterpret_cast<const sockaddr_in&>(local).sin_addr, 4);
  // At 4096 entries the whole cache is dropped rather than one entry evicted; it refills as
  // lookups recur.
  if (FCache.size() >= kCacheMax) FCache.clear();
  FCache[key] = {address, now};
  tuple.LocalAddr = address;
  return true;
}

} // namespace Platform::Divert::Linux
