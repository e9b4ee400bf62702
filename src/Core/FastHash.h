#pragma once

// The flow hash: one 64-bit value for both directions of a connection, so the packets
// seen in each direction and the flow event that named the owning process meet under one
// key. The values identify flows for the lifetime of the process only; they are never
// stored, and the console only echoes back the values it was given.
//
// Flow key, network byte order, packed:
//   IPv4: address A (4), address B (4), port A (2), port B (2), protocol (1) = 13 bytes
//   IPv6: address A (16), address B (16), port A (2), port B (2), protocol (1) = 37 bytes
// From a flow event A is the local end; from a packet A is the source.

#include <array>
#include <cstddef>
#include <cstdint>

namespace Core {

constexpr size_t FlowKeyV4Length = 13;
constexpr size_t FlowKeyV6Length = 37;

using TFlowKeyV4 = std::array<uint8_t, FlowKeyV4Length>;
using TFlowKeyV6 = std::array<uint8_t, FlowKeyV6Length>;

// Addresses as they sit in the IP header (4 or 16 bytes, network order); ports in host
// order (written big-endian into the key); Protocol the IPv4 protocol / IPv6 next header.
TFlowKeyV4 MakeFlowKeyV4(const uint8_t* AddrA, const uint8_t* AddrB, uint16_t PortA, uint16_t PortB,
                         uint8_t Protocol);
TFlowKeyV6 MakeFlowKeyV6(const uint8_t* AddrA, const uint8_t* AddrB, uint16_t PortA, uint16_t PortB,
                         uint8_t Protocol);

// XXH64 (seed 0) of the key XOR XXH64 of its mirror (A and B exchanged). Len must be 13
// or 37. Equal for a key and its mirror; 0 for a key that is its own mirror (same
// address and port on both ends), which the packet path treats as "no flow".
uint64_t HashFlowKey(const uint8_t* Key, size_t Len);

inline uint64_t HashFlowKey(const TFlowKeyV4& Key) { return HashFlowKey(Key.data(), Key.size()); }
inline uint64_t HashFlowKey(const TFlowKeyV6& Key) { return HashFlowKey(Key.data(), Key.size()); }

} // namespace Core
