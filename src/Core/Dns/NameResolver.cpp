/*
 * Holds the service-wide resolver pointer and builds the reverse-lookup names that queries are
 * sent for.
 */
#include "Core/Dns/NameResolver.h"

namespace Core {

TNameResolver* DnsResolver = nullptr;

std::string ReverseLookupName(const Common::TIPAddr& Addr) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string name;
  if (Addr.Ver == Common::atIPv4) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&Addr.V4Addr); // network order
    for (int i = 3; i >= 0; --i) name += std::to_string(bytes[i]) + ".";
    name += "IN-ADDR.ARPA";
  } else {
    name.reserve(72);
    for (int i = 15; i >= 0; --i) {
      const std::uint8_t b = Addr.V6Addr.Byte[i];
      // The low nibble comes first, so byte 0x5A gives "A.5.". The 32 two-character labels plus
      // "IP6.ARPA" make the 72 characters reserved.
      name += kHex[b & 0x0f];
      name += '.';
      name += kHex[b >> 4];
      name += '.';
    }
    name += "IP6.ARPA";
  }
  return name;
}

} // namespace Core
