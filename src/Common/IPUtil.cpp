/*
 * Turns IPv4 and IPv6 texts into TIPAddr and TIn6_addr values and back, and sorts addresses into
 * classes such as loopback, private, link-local and multicast. Every IPv6 parse here goes through
 * TryStrToIn6Addr, which splits the text on ':'; IPv4 text goes to the system's inet_addr. V4Addr
 * is kept in network byte order, as inet_addr gives it, so the numeric tests turn it with ntohl
 * first. TIn6_addr holds 16 bytes, with group k in bytes 2k and 2k+1, high byte first.
 */
#include "Common/IPUtil.h"

#include "Common/Exceptions.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <cstring>

namespace Common {

namespace {

constexpr const char* kIPUtilUnit = "IPUtil";

// Any number of hex digits is taken while the value stays within 16 bits, so "0001" is 1 and
// "10000" fails at its fifth digit. The check after each digit also keeps the value from
// overflowing.
bool ParseHexGroup(std::string_view piece, std::uint16_t& group) {
  std::uint32_t value = 0;
  for (const char c : piece) {
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else return false;
    value = value * 16 + static_cast<std::uint32_t>(digit);
    if (value > 0xFFFF) return false;
  }
  group = static_cast<std::uint16_t>(value);
  return true;
}

void SetGroup(TIn6_addr& addr, int index, std::uint16_t group) {
  addr.Byte[index * 2] = static_cast<std::uint8_t>(group >> 8);
  addr.Byte[index * 2 + 1] = static_cast<std::uint8_t>(group);
}

std::uint16_t GetGroup(const TIn6_addr& addr, int index) {
  return static_cast<std::uint16_t>((addr.Byte[index * 2] << 8) | addr.Byte[index * 2 + 1]);
}

// The system's dotted parser: also "1.2.3", "0x7f.1", octal parts; INADDR_NONE on failure.
std::uint32_t InetAddr(std::string_view text) { return ::inet_addr(std::string(text).c_str()); }

void CheckVer(TAddrType ver) { QL_ASSERT(kIPUtilUnit, ver == atIPv4 || ver == atIPv6); }

} // namespace

bool operator==(const TIn6_addr& a, const TIn6_addr& b) {
  return std::memcmp(a.Byte, b.Byte, sizeof a.Byte) == 0;
}

std::strong_ordering operator<=>(const TIn6_addr& a, const TIn6_addr& b) {
  const int c = std::memcmp(a.Byte, b.Byte, sizeof a.Byte);
  return c < 0 ? std::strong_ordering::less
               : c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
}

bool TryStrToIn6Addr(std::string_view text, TIn6_addr& addr, std::string* error) {
  // Cleared first so that the groups a "::" skips over stay zero.
  std::memset(addr.Byte, 0, sizeof addr.Byte);

  // At most 8 pieces are accepted, so a ninth is only counted.
  std::array<std::string_view, 8> pieces;
  std::size_t count = 0;
  if (!text.empty()) {
    std::size_t start = 0;
    for (;;) {
      const std::size_t colon = text.find(':', start);
      const std::string_view piece =
          text.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
      if (count < pieces.size()) pieces[count] = piece;
      ++count;
      if (colon == std::string_view::npos) break;
      start = colon + 1;
    }
  }
  // Empty text yields no pieces and fails here with the same message as a ninth piece.
  if (count == 0 || count > pieces.size()) {
    if (error) *error = "Incorrect number of groups";
    return false;
  }

  auto fail = [&](std::string_view piece) {
    if (error) *error = "'" + std::string(piece) + "' is not a valid IPv6 group";
    return false;
  };

  const int n = static_cast<int>(count);
  // "fe80::1" splits into "fe80", "" and "1". Group 0 becomes 0xfe80, then the walk from the back
  // sets group 7 to 1 and stops at the empty piece, leaving groups 1 to 6 zero.
  for (int i = 0; i < n; ++i) {
    if (!pieces[i].empty()) {
      std::uint16_t group;
      if (!ParseHexGroup(pieces[i], group)) return fail(pieces[i]);
      SetGroup(addr, i, group);
      continue;
    }
    // "::": the remaining pieces fill the groups from the back. With at most 8 pieces the
    // group index never drops below the piece index, and piece i itself is empty, so the
    // walk stops before it meets the groups filled from the front.
    for (int j = n - 1, g = 7; !pieces[j].empty(); --j, --g) {
      std::uint16_t group;
      if (!ParseHexGroup(pieces[j], group)) return fail(pieces[j]);
      SetGroup(addr, g, group);
    }
    break;
  }
  return true;
}

TIn6_addr StrToIn6Addr(std::string_view text) {
  TIn6_addr addr;
  std::string error;
  if (!TryStrToIn6Addr(text, addr, &error)) throw EConvertError(error);
  return addr;
}

void TIPAddr::Clear() {
  Ver = atIPv4;
  std::memset(V6Addr.Byte, 0, sizeof V6Addr.Byte);
}

TIPAddr TIPAddr::Create(std::uint32_t v4Addr) {
  TIPAddr result;
  result.Ver = atIPv4;
  result.V4Addr = v4Addr;
  return result;
}

TIPAddr TIPAddr::Create(const TIn6_addr& v6Addr) {
  TIPAddr result;
  result.Ver = atIPv6;
  result.V6Addr = v6Addr;
  return result;
}

TIPAddr TIPAddr::Create(std::string_view ipAddr) {
  TIPAddr result;
  if (ipAddr.find(':') != std::string_view::npos) {
    result.Ver = atIPv6;
    TryStrToIn6Addr(ipAddr, result.V6Addr);
  } else if (ipAddr.find('.') != std::string_view::npos) {
    result.Ver = atIPv4;
    result.V4Addr = InetAddr(ipAddr);
  } else {
    throw EConvertError("Unrecoginised IP address format (" + std::string(ipAddr) + ")");
  }
  return result;
}

std::string TIPAddr::ToString() const {
  CheckVer(Ver);
  if (Ver == atIPv4) {
    in_addr a{};
    a.s_addr = V4Addr;
    char buffer[INET_ADDRSTRLEN];
    return ::inet_ntop(AF_INET, &a, buffer, sizeof buffer);
  }

  // The longest run of zero groups; a run of one counts, the first of equal runs wins.
  int runStart = -1;
  int runLength = 0;
  for (int i = 0; i < 8;) {
    if (GetGroup(V6Addr, i) != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && GetGroup(V6Addr, j) == 0) ++j;
    if (j - i > runLength) {
      runStart = i;
      runLength = j - i;
    }
    i = j;
  }

  static constexpr char kHex[] = "0123456789abcdef";
  std::string result;
  // Eight groups of at most four digits plus seven colons need 39 characters.
  result.reserve(40);
  // For fe80:0:0:0:0:0:0:1 the run is groups 1 to 6: "fe80:" is written, the run adds one ":", and
  // group 7 gives "fe80::1". An all-zero address has a run starting at 0 and becomes "::".
  for (int i = 0; i < 8; ++i) {
    if (runStart >= 0 && i >= runStart && i < runStart + runLength) {
      // The separator after the group before the run is already written.
      if (i == runStart) result += i == 0 ? "::" : ":";
      continue;
    }
    const std::uint16_t group = GetGroup(V6Addr, i);
    bool leading = true;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const int digit = (group >> shift) & 0xF;
      // Leading zero digits are dropped but the last digit is always written, so 0x00a0 shows as
      // "a0" and a zero group as "0".
      if (leading && digit == 0 && shift != 0) continue;
      leading = false;
      result += kHex[digit];
    }
    if (i < 7) result += ':';
  }
  return result;
}

bool TIPAddr::InRange(const TIPAddr& lo, const TIPAddr& hi) const {
  // Addresses of different versions are never in range. Both bounds are inclusive and are compared
  // as host-order numbers.
  if (Ver != lo.Ver || Ver != hi.Ver) return false;
  CheckVer(Ver);
  if (Ver == atIPv4) {
    const std::uint32_t self = ntohl(V4Addr);
    return ntohl(lo.V4Addr) <= self && self <= ntohl(hi.V4Addr);
  }
  const TUInt128 self = In6AddrToUInt128(V6Addr);
  return In6AddrToUInt128(lo.V6Addr) <= self && self <= In6AddrToUInt128(hi.V6Addr);
}

bool TIPAddr::IsUnspecified() const {
  CheckVer(Ver);
  if (Ver == atIPv4) return V4Addr == 0;
  return V6Addr.UInt64[0] == 0 && V6Addr.UInt64[1] == 0;
}

bool TIPAddr::IsLoopback() const {
  CheckVer(Ver);
  if (Ver == atIPv4) return ntohl(V4Addr) == 0x7F000001u;
  static constexpr TIn6_addr kLoopback{{{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}}};
  return V6Addr == kLoopback;
}

bool TIPAddr::IsPrivate() const {
  if (Ver == atIPv4) {
    const std::uint32_t a = ntohl(V4Addr);
    return (a >> 24) == 10 || (a >> 20) == ((172u << 4) | 1u) || (a >> 16) == ((192u << 8) | 168u);
  }
  if (Ver == atIPv6) return (V6Addr.Byte[0] & 0xFE) == 0xFC;
  // Unlike the tests around it, an unknown version gives false instead of meeting the version
  // assertion.
  return false;
}

bool TIPAddr::IsLinkLocal() const {
  if (Ver == atIPv4) {
    const std::uint32_t a = ntohl(V4Addr);
    return a >= 0xA9FE0100u && a <= 0xA9FEFEFFu; // 169.254.1.0 - 169.254.254.255
  }
  // This is fe80::/10: the first byte is 0xFE and the top two bits of the second byte are 10.
  if (Ver == atIPv6) return V6Addr.Byte[0] == 0xFE && (V6Addr.Byte[1] & 0xC0) == 0x80;
  return false;
}

bool TIPAddr::IsBroadcast() const {
  CheckVer(Ver);
  // Any IPv4 address whose last byte is 255 counts, whatever the subnet; an IPv6 address never
  // does.
  return Ver == atIPv4 && (ntohl(V4Addr) & 0xFF) == 255;
}

bool TIPAddr::IsMulticast() const {
  CheckVer(Ver);
  if (Ver == atIPv4) {
    const std::uint32_t first = ntohl(V4Addr) >> 24;
    return first >= 224 && first <= 239;
  }
  return V6Addr.Byte[0] == 0xFF;
}

bool TIPAddr::IsPublic() const {
  // IsUnspecified runs first, so an address of unknown version meets its version assertion here.
  return !IsUnspecified() && !IsLoopback() && !IsPrivate() && !IsLinkLocal() && !IsBroadcast() &&
         !IsMulticast();
}

bool operator==(const TIPAddr& a, const TIPAddr& b) { return a.Ver == b.Ver && a.V6Addr == b.V6Addr; }

bool IsValidIPv4(std::string_view text) {
  const std::uint32_t a = InetAddr(text);
  return a != INADDR_NONE && a != INADDR_ANY;
}

bool IsValidIPv6(std::string_view text) {
  TIn6_addr addr;
  return TryStrToIn6Addr(text, addr);
}

std::string GetComputerName() {
  char buffer[HOST_NAME_MAX + 1] = {};
  // One byte is kept back, so the zero-filled buffer ends in a terminator even when the name is
  // cut.
  if (::gethostname(buffer, sizeof buffer - 1) != 0) return {};
  std::string name(buffer);
  // The name is cut at the first '.' and to 15 characters, the NetBIOS limit: "server.example.lan"
  // becomes "server".
  name = name.substr(0, name.find('.'));
  if (name.size() > 15) name.resize(15);
  return name;
}

std::uint32_t Swap32(std::uint32_t value) { return __builtin_bswap32(value); }

std::uint32_t Swap16(std::uint32_t value) {
  // Swaps the two low bytes and keeps the high half: 0x12345678 becomes 0x12347856.
  return (value & 0xFFFF0000u) | ((value & 0xFFu) << 8) | ((value >> 8) & 0xFFu);
}

TUInt128 In6AddrToUInt128(const TIn6_addr& addr) {
  TUInt128 result{0, 0};
  // Bytes go in high byte first, so Hi and Lo read as big-endian numbers; ::1 gives Hi 0 and Lo 1.
  for (int i = 0; i < 8; ++i) result.Hi = (result.Hi << 8) | addr.Byte[i];
  for (int i = 8; i < 16; ++i) result.Lo = (result.Lo << 8) | addr.Byte[i];
  return result;
}

} // namespace Common
