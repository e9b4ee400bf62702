#pragma once

// Console side of discovery: one "Quillon" datagram to the broadcast address, then the
// services' answers (their computer names) for about half a second.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace Common {

inline constexpr std::uint16_t DiscoveryPort = 8702;
// The request payload, the UTF-8 bytes without terminator; services answer nothing else.
inline constexpr const char* DiscoveryRequest = "Quillon";

// Sends the request once from an ephemeral port to address:port (IPv4 or IPv6 text; the
// console uses the IPv4 limited broadcast), then, while no more than 499 ms have passed
// since the send, waits up to 500 ms for the next datagram; each non-empty answer that
// hosts does not yet hold is appended (hosts keeps what it had). Runs on the caller's
// thread for at most about a second. Raises EOSError when the socket cannot be opened or
// the datagram cannot be sent (no route to the address, say).
void FindServers(std::vector<std::string>& hosts, std::uint16_t port = DiscoveryPort,
                 const std::string& address = "255.255.255.255");

} // namespace Common
