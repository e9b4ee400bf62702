#pragma once

// Host-name sniffing from the first outbound packet of a plain HTTP connection (remote
// port 80): the value of the first "Host:" header of a GET or POST request.
//
// The payload is untrusted packet data; the parser reads only inside it and allocates
// only for the name it returns. Runs on the packet threads under the process table's lock.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace Core {

// The TCP payload must be longer than 26 bytes and start with "GET " or "POST"; the
// header block must end (CR LF CR LF) inside this payload. Within the headers, the first
// "HOST:" in any letter case (the match may be the tail of a longer header name, e.g.
// "X-Forwarded-Host:", when that comes first) gives the text up to the next CR LF, trimmed
// of blanks and control characters and lower-cased. No name (nullopt) otherwise, and for
// an empty value.
std::optional<std::string> SniffHttpHost(std::span<const std::uint8_t> payload);

} // namespace Core
