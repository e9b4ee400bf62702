/*
 * Picks the listening addresses by probing the host's IPv6 support with short-lived UDP sockets,
 * and decides whether a numeric peer address is loopback. IsLoopbackAddress only parses the text
 * and does no name lookup.
 */
#include "Core/Http/BindAddresses.h"

#include "Common/HttpComm/SocketHandle.h"

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>

namespace Core {

namespace {

// IPv6 counts as present when an AF_INET6 socket can be created at all; the handle closes it on
// return.
bool HasIPv6() {
  Common::TSocketHandle sock(::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  return sock.Valid();
}

// ::1 exists (IPv6 may be switched off for loopback alone).
bool HasIPv6Loopback() {
  Common::TSocketHandle sock(::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!sock.Valid()) return false;
  sockaddr_in6 addr{};
  addr.sin6_family = AF_INET6;
  addr.sin6_addr = in6addr_loopback;
  return ::bind(sock.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
}

} // namespace

std::vector<TBindAddress> ServerBindAddresses(bool localOnly) {
  std::vector<TBindAddress> result;
  if (localOnly) {
    result.push_back({AF_INET, "127.0.0.1", false});
    if (HasIPv6Loopback()) result.push_back({AF_INET6, "::1", false});
  } else if (HasIPv6()) {
    result.push_back({AF_INET6, "::", true});
  } else {
    result.push_back({AF_INET, "0.0.0.0", false});
  }
  return result;
}

bool IsLoopbackAddress(const std::string& text) {
  in_addr v4{};
  if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (::inet_pton(AF_INET6, text.c_str(), &v6) != 1) return false;
  if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
  return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
}

} // namespace Core
