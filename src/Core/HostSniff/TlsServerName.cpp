#include "Core/HostSniff/TlsServerName.h"

namespace Core {

namespace {

constexpr std::uint8_t kContentHandshake = 22;
constexpr std::uint8_t kHandshakeClientHello = 1;
constexpr unsigned kExtensionServerName = 0;
constexpr std::uint8_t kNameTypeHostName = 0;

// Offsets inside the record: 5-byte record header, 4-byte handshake header, 2-byte client
// version and 32-byte random put the session-id length at 43.
constexpr std::size_t kRecordHeader = 5;
constexpr std::size_t kSessionIdLength = 43;

std::size_t Be16(std::span<const std::uint8_t> q, std::size_t at) { return std::size_t{q[at]} << 8 | q[at + 1]; }

} // namespace

std::optional<std::string> SniffTlsServerName(std::span<const std::uint8_t> q) {
  const std::size_t length = q.size();
  if (length < 6 || q[0] != kContentHandshake || q[1] < 3) return std::nullopt;

  // f: the end of the TLS record; all of it must be in this packet.
  const std::size_t f = kRecordHeader + Be16(q, 3);
  if (length < f) return std::nullopt;
  if (q[5] != kHandshakeClientHello || f <= kSessionIdLength) return std::nullopt;

  const std::size_t sessionId = q[kSessionIdLength];
  if (f < sessionId + 46) return std::nullopt;
  std::size_t pos = 46 + sessionId + Be16(q, 44 + sessionId); // after the cipher suites
  if (f < pos + 1) return std::nullopt;
  pos += std::size_t{q[pos]} + 1; // after the compression methods

  // A hello of record version 3.0 may end here, without extensions.
  if (pos == f && q[1] == 3 && q[2] == 0) return std::nullopt;
  if (f < pos + 2) return std::nullopt;

  const std::size_t extensionsLength = Be16(q, pos);
  if (f < pos + 2 + extensionsLength) return std::nullopt;

  std::optional<std::string> name;
  std::size_t p = pos + 2;
  const std::size_t end = p + extensionsLength;
  while (end - p >= 4) {
    const std::size_t type = Be16(q, p);
    const std::size_t n = Be16(q, p + 2);
    const std::size_t data = p + 4;
    if (n > end - data) break; // runs past the extensions block
    // Server-name data: 2-byte list length, 1-byte name type, 2-byte name length, name.
    if (type == kExtensionServerName && n >= 5 && q[data + 2] == kNameTypeHostName) {
      const std::size_t m = Be16(q, data + 3);
      if (m <= n - 5 && m > 0)
        name.emplace(reinterpret_cast<const char*>(q.data() + data + 5), m);
    }
    p = data + n;
  }
  return name;
}

} // namespace Core
