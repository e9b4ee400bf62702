#pragma once

// Host-name sniffing from the first outbound packet of a TLS connection (remote port
// 443): the host name of the ClientHello's server-name extension.
//
// The payload is untrusted packet data; every length is checked before it is used and
// nothing outside the payload is read. Runs on the packet threads under the process
// table's lock.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace Core {

// Only a ClientHello whose whole TLS record (handshake, major version 3 or more) lies in
// this payload is read; a hello split over packets gives no name. The name bytes are
// returned as they are (an internationalised name stays in its ASCII form). When the
// hello carries several host-name entries in server-name extensions, the last one is
// returned (each would replace the one before). No name (nullopt) otherwise, and for an
// empty name.
std::optional<std::string> SniffTlsServerName(std::span<const std::uint8_t> payload);

} // namespace Core
