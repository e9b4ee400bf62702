#pragma once

// Addresses of connection endpoints and filter ranges: the TIPAddr record, its text forms,
// its classification (which decides what counts as LAN traffic and which remote ends are
// worth a country lookup), and a few byte-order and host helpers.
//
// The platform socket library needs no start-up on Linux; the conversions below may be
// used from the first line of main() on, on any thread.

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

namespace Common {

enum TAddrType : std::uint8_t {
  atIPv4 = 0,
  atIPv6 = 1,
};

// 16 bytes in network byte order with overlapping views. Compares as an unsigned 128-bit
// number, the first byte most significant.
struct TIn6_addr {
  union {
    std::uint8_t Byte[16];
    std::uint16_t Word[8];
    std::uint32_t LongWord[4];
    std::uint64_t UInt64[2];
  };

  // The two 64-bit halves as stored (Lo = bytes 0..7, Hi = bytes 8..15); no byte swap.
  std::uint64_t Lo() const { return UInt64[0]; }
  std::uint64_t Hi() const { return UInt64[1]; }

  friend bool operator==(const TIn6_addr& a, const TIn6_addr& b);
  friend std::strong_ordering operator<=>(const TIn6_addr& a, const TIn6_addr& b);
};
static_assert(sizeof(TIn6_addr) == 16);

// An IPv4 or IPv6 address. V4Addr shares its storage with the first four bytes of V6Addr;
// Ver says which one is valid. A cleared record is all zero, i.e. 0.0.0.0.
struct TIPAddr {
  TAddrType Ver = atIPv4;
  union {
    TIn6_addr V6Addr = {};
    std::uint32_t V4Addr; // network byte order, as in in_addr.s_addr
  };

  // All bytes 0.
  void Clear();

  static TIPAddr Create(std::uint32_t v4Addr);           // network byte order
  static TIPAddr Create(const TIn6_addr& v6Addr);
  // Text containing ":" is IPv6 (a parse failure is not reported: the record keeps the
  // groups set before the failure, the rest zero); else text containing "." is IPv4 as
  // inet_addr reads it (unparsable text gives 255.255.255.255); anything else raises
  // EConvertError "Unrecoginised IP address format (<text>)".
  static TIPAddr Create(std::string_view ipAddr);

  // Dotted decimal for IPv4; for IPv6 lower-case groups with the longest run of zero
  // groups (a run of one counts, the first of equal runs wins) written as "::".
  std::string ToString() const;

  // Lo <= self <= Hi, as numbers in host order; false when the three versions differ.
  bool InRange(const TIPAddr& lo, const TIPAddr& hi) const;

  bool IsUnspecified() const; // 0.0.0.0 or ::
  bool IsLoopback() const;    // exactly 127.0.0.1 or ::1
  bool IsPrivate() const;     // 10/8, 172.16/12, 192.168/16, fc00::/7
  bool IsLinkLocal() const;   // 169.254.1.0 - 169.254.254.255, fe80::/10
  bool IsBroadcast() const;   // IPv4 whose last octet is 255
  bool IsMulticast() const;   // 224.0.0.0 - 239.255.255.255, ff00::/8
  bool IsPublic() const;      // none of the above

  // Same version and same 16 bytes.
  friend bool operator==(const TIPAddr& a, const TIPAddr& b);
};

// The IPv6 parser behind TIPAddr::Create. Splits at every ":"; no pieces or more than 8
// fail with "Incorrect number of groups"; pieces are hexadecimal groups (at most 0xffff)
// stored from the front until the first empty piece ("::"), after which the groups are
// filled from the back with the pieces from the back. An embedded dotted IPv4 part fails.
// On failure addr keeps the groups set so far and error (when given) receives the reason.
bool TryStrToIn6Addr(std::string_view text, TIn6_addr& addr, std::string* error = nullptr);
// As above, raising EConvertError on failure.
TIn6_addr StrToIn6Addr(std::string_view text);

// inet_addr accepts the text and the result is neither 0.0.0.0 nor 255.255.255.255.
bool IsValidIPv4(std::string_view text);
bool IsValidIPv6(std::string_view text);

// The host name up to its first ".", cut to 15 characters (the NetBIOS length), or an
// empty text when it cannot be read. Sent in the discovery reply.
std::string GetComputerName();

// Byte-order helpers.
std::uint32_t Swap32(std::uint32_t value);
// Swaps the two low bytes; the upper 16 bits of value are kept as they are.
std::uint32_t Swap16(std::uint32_t value);

// A 128-bit number as two host-order halves; compares as the number.
struct TUInt128 {
  std::uint64_t Hi;
  std::uint64_t Lo;
  friend auto operator<=>(const TUInt128&, const TUInt128&) = default;
};
// Reads a network-order address as a 128-bit number.
TUInt128 In6AddrToUInt128(const TIn6_addr& addr);

} // namespace Common
