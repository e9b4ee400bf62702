/*
 * Hands one outbound packet's TCP payload to the HTTP or TLS host parser according to the remote
 * port; any other port gives no name.
 */
#include "Core/HostSniff/HostSniff.h"

#include "Core/HostSniff/HttpHost.h"
#include "Core/HostSniff/TlsServerName.h"

namespace Core {

std::optional<std::string> SniffHostName(std::uint16_t remotePort, std::span<const std::uint8_t> payload) {
  switch (remotePort) {
  case HttpPort: return SniffHttpHost(payload);
  case TlsPort: return SniffTlsServerName(payload);
  default: return std::nullopt;
  }
}

} // namespace Core
