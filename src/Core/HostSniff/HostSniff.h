#pragma once

// Host-name sniffing on one outbound packet of a connection: picks the parser by the
// remote port (80: HTTP "Host" header, 443: TLS server name; other ports: none).
//
// The caller (TConnectionItem::GetHostName) decides whether sniffing applies at all:
// only connections opened outbound, over TCP, while their send count is below
// MaxSniffedSendBytes; it passes the TCP payload and hands a result to SetHostName of
// the remote endpoint.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace Core {

// Sniffing stops once this many bytes were sent on a connection: the name appears in the
// first request, so later packets are not examined.
constexpr std::uint64_t MaxSniffedSendBytes = 2048;

constexpr std::uint16_t HttpPort = 80;
constexpr std::uint16_t TlsPort = 443;

std::optional<std::string> SniffHostName(std::uint16_t remotePort, std::span<const std::uint8_t> payload);

} // namespace Core
