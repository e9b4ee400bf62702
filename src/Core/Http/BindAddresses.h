#pragma once

// Which local addresses the command server and the discovery listener bind.

#include <string>
#include <vector>

namespace Core {

struct TBindAddress {
  int Family = 0;          // AF_INET or AF_INET6
  std::string Address;     // numeric text
  bool DualStack = false;  // an AF_INET6 wildcard socket that also takes IPv4 (v4-mapped)
};

// Local-only: 127.0.0.1, and ::1 when this host has an IPv6 loopback. Otherwise every
// address: one dual-stack "::" socket, or "0.0.0.0" on a host without IPv6.
std::vector<TBindAddress> ServerBindAddresses(bool localOnly);

// 127.0.0.0/8, ::1 and IPv4-mapped 127.0.0.0/8 (how a dual-stack socket shows an IPv4
// loopback client). Anything unparsable is not loopback.
bool IsLoopbackAddress(const std::string& text);

} // namespace Core
