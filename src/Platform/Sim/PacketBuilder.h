#pragma once

// Builds real IPv4/IPv6 TCP/UDP frames (network-layer bytes as a diversion handle sees
// them, no link header) for the simulated network, its tests and the engine's tests and
// benchmarks. Checksums are correct unless a test breaks them on purpose.

#include "Common/IPUtil.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace Platform::Sim {

constexpr std::uint8_t kProtocolTcp = 6;
constexpr std::uint8_t kProtocolUdp = 17;

struct TPacketDesc {
  Common::TIPAddr Src; // both of one family; it chooses IPv4 or IPv6
  Common::TIPAddr Dst;
  std::uint16_t SrcPort = 0; // host order
  std::uint16_t DstPort = 0;
  // TCP or UDP get their header; any other number is written into the IP header with the
  // payload right behind the IP headers.
  std::uint8_t Protocol = kProtocolTcp;
  std::vector<std::uint8_t> Payload;
  std::uint8_t TcpFlags = 0x18; // PSH + ACK
  std::uint32_t Seq = 1;
  std::uint32_t Ack = 1;
  std::uint8_t Ttl = 64;
  std::uint16_t Id = 1;
  std::uint8_t IPv4OptionWords = 0; // 4-byte option words (NOP padding) after the IPv4 header
  std::uint8_t TcpOptionWords = 0;  // same for the TCP header
  // IPv6 extension headers to insert, in order, by next-header number: 0 hop-by-hop,
  // 43 routing, 60 destination options (8 bytes each), 44 fragment (8), 51 authentication
  // (12).
  std::vector<std::uint8_t> IPv6ExtHeaders;
  // Fragment fields of the IPv4 header or of the IPv6 fragment header (offset in 8-byte
  // units).
  bool MoreFragments = false;
  std::uint16_t FragmentOffset = 0;
};

std::vector<std::uint8_t> BuildPacket(const TPacketDesc& desc);

// Shortcuts: addresses as text ("10.0.0.1", "2001:db8::1"); payloadSize bytes of a
// counting pattern.
std::vector<std::uint8_t> BuildTcpPacket(std::string_view src, std::uint16_t srcPort, std::string_view dst,
                                         std::uint16_t dstPort, std::size_t payloadSize = 0);
std::vector<std::uint8_t> BuildUdpPacket(std::string_view src, std::uint16_t srcPort, std::string_view dst,
                                         std::uint16_t dstPort, std::size_t payloadSize = 0);

// Which checksums of a packet are right (false also where the header is absent).
struct TChecksums {
  bool IP = false;  // IPv4 header; IPv6 has none
  bool TCP = false;
  bool UDP = false;
};
TChecksums VerifyChecksums(std::span<const std::uint8_t> packet);

// Rewrites the IPv4 header, TCP and UDP checksums of a packet in place (after a test has
// edited bytes). A packet the parser rejects is left as it is.
void UpdateChecksums(std::span<std::uint8_t> packet);

} // namespace Platform::Sim
