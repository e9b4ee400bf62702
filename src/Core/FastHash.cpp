/*
 * Builds the packed flow keys and hashes them so that both directions of a flow get one value.
 * HashFlowKey dispatches on the key length to HashFixed, which hashes the key and its mirror and
 * XORs the two results. The compile-time length lets the inlined XXH64 be specialised.
 */
#include "Core/FastHash.h"

#include <cassert>
#include <cstring>

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace Core {

namespace {

// Fills the key; AddrLen is 4 or 16.
template <size_t AddrLen, size_t KeyLen>
std::array<uint8_t, KeyLen> MakeFlowKey(const uint8_t* AddrA, const uint8_t* AddrB, uint16_t PortA,
                                        uint16_t PortB, uint8_t Protocol) {
  static_assert(KeyLen == 2 * AddrLen + 5);
  std::array<uint8_t, KeyLen> key;
  std::memcpy(key.data(), AddrA, AddrLen);
  std::memcpy(key.data() + AddrLen, AddrB, AddrLen);
  // Ports are written high byte first: port 443 (0x01BB) gives 0x01, 0xBB.
  key[2 * AddrLen] = static_cast<uint8_t>(PortA >> 8);
  key[2 * AddrLen + 1] = static_cast<uint8_t>(PortA);
  key[2 * AddrLen + 2] = static_cast<uint8_t>(PortB >> 8);
  key[2 * AddrLen + 3] = static_cast<uint8_t>(PortB);
  key[2 * AddrLen + 4] = Protocol;
  return key;
}

// Both hashes over a fixed length, so the inlined XXH64 is specialised for 13 or 37 bytes.
template <size_t AddrLen>
uint64_t HashFixed(const uint8_t* Key) {
  constexpr size_t keyLen = 2 * AddrLen + 5;
  uint8_t mirror[keyLen];
  // For IPv4 the mirror takes key bytes 4–7, then 0–3, then 10–11 and 8–9, then the protocol: A
  // and B exchanged.
  std::memcpy(mirror, Key + AddrLen, AddrLen);
  std::memcpy(mirror + AddrLen, Key, AddrLen);
  std::memcpy(mirror + 2 * AddrLen, Key + 2 * AddrLen + 2, 2);
  std::memcpy(mirror + 2 * AddrLen + 2, Key + 2 * AddrLen, 2);
  mirror[2 * AddrLen + 4] = Key[2 * AddrLen + 4];
  // XOR ignores order, and mirroring twice gives the key back, so a key and its mirror yield the
  // same pair and the same value. A key that is its own mirror gives x ^ x = 0.
  return XXH64(Key, keyLen, 0) ^ XXH64(mirror, keyLen, 0);
}

} // namespace

TFlowKeyV4 MakeFlowKeyV4(const uint8_t* AddrA, const uint8_t* AddrB, uint16_t PortA, uint16_t PortB,
                         uint8_t Protocol) {
  return MakeFlowKey<4, FlowKeyV4Length>(AddrA, AddrB, PortA, PortB, Protocol);
}

TFlowKeyV6 MakeFlowKeyV6(const uint8_t* AddrA, const uint8_t* AddrB, uint16_t PortA, uint16_t PortB,
                         uint8_t Protocol) {
  return MakeFlowKey<16, FlowKeyV6Length>(AddrA, AddrB, PortA, PortB, Protocol);
}

uint64_t HashFlowKey(const uint8_t* Key, size_t Len) {
  if (Len == FlowKeyV4Length)
    return HashFixed<4>(Key);
  if (Len == FlowKeyV6Length)
    return HashFixed<16>(Key);
  assert(false && "a flow key is 13 or 37 bytes");
  return 0; // release builds: "no flow" rather than reading past the key

}

} // namespace Core
