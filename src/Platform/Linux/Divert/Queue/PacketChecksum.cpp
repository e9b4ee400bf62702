/*
 * Computes and checks the 16-bit ones'-complement Internet checksums of one IP packet. Locate runs
 * the packet parser to learn the IP version, the transport protocol and where the TCP or UDP
 * segment starts and how long it is. SumWords and Fold do the arithmetic, and TransportSum adds
 * the pseudo-header. FillChecksums zeroes each checksum field and writes the folded sum into it;
 * ChecksumsValid sums with the fields as they are and expects the fold to give 0.
 */
#include "Platform/Linux/Divert/Queue/PacketChecksum.h"

#include "Platform/Divert/Divert.h"

#include <cstddef>
#include <cstring>

namespace Platform::Divert::Linux {

namespace {

constexpr std::uint8_t kTcp = 6;
constexpr std::uint8_t kUdp = 17;

// Ones'-complement sum of big-endian 16-bit words, not yet folded.
std::uint64_t SumWords(const std::uint8_t* data, std::size_t length, std::uint64_t sum = 0) {
  while (length >= 2) {
    // High byte first; the 64-bit accumulator cannot overflow for any packet length, so carries
    // are left for Fold.
    sum += static_cast<std::uint32_t>(data[0] << 8 | data[1]);
    data += 2;
    length -= 2;
  }
  // An odd last byte counts as a word with a zero low byte.
  if (length == 1) sum += static_cast<std::uint32_t>(data[0] << 8);
  return sum;
}

std::uint16_t Fold(std::uint64_t sum) {
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum & 0xFFFF);
}

// Where the pieces of one packet are, as offsets from its start.
struct TLayout {
  bool IPv6 = false;
  std::uint8_t Protocol = 0;
  std::size_t TransportOffset = 0; // 0: no TCP/UDP header
  std::size_t TransportLength = 0; // header and payload
};

bool Locate(const std::uint8_t* packet, std::uint32_t length, TLayout& layout) {
  PWINDIVERT_IPHDR ip = nullptr;
  PWINDIVERT_IPV6HDR ipv6 = nullptr;
  PWINDIVERT_TCPHDR tcp = nullptr;
  PWINDIVERT_UDPHDR udp = nullptr;
  UINT8 protocol = 0;
  void* next = nullptr;
  UINT nextLen = 0;
  if (!WinDivertHelperParsePacket(packet, length, &ip, &ipv6, &protocol, nullptr, nullptr, &tcp, &udp, nullptr,
                                  nullptr, &next, &nextLen))
    return false;
  layout.IPv6 = ipv6 != nullptr;
  layout.Protocol = protocol;
  const auto* transport = reinterpret_cast<const std::uint8_t*>(tcp ? static_cast<void*>(tcp) : static_cast<void*>(udp));
  if (transport != nullptr) {
    layout.TransportOffset = static_cast<std::size_t>(transport - packet);
    // nextLen counts any bytes after this packet, so length - nextLen is where it ends.
    layout.TransportLength = (length - nextLen) - layout.TransportOffset;
  }
  return true;
}

// The pseudo-header sum plus the transport bytes, with the checksum field counted as is.
std::uint64_t TransportSum(const std::uint8_t* packet, const TLayout& layout) {
  std::uint64_t sum = 0;
  if (layout.IPv6)
    sum = SumWords(packet + 8, 32); // source and destination
  else
    sum = SumWords(packet + 12, 8);
  sum += layout.Protocol;
  // The length goes in as two 16-bit halves, so segments over 65535 bytes still sum right.
  sum += layout.TransportLength & 0xFFFF;
  sum += layout.TransportLength >> 16;
  return SumWords(packet + layout.TransportOffset, layout.TransportLength, sum);
}

// The checksum field sits at byte 16 of a TCP header and byte 6 of a UDP header.
std::size_t ChecksumOffset(const TLayout& layout) { return layout.TransportOffset + (layout.Protocol == kTcp ? 16 : 6); }

} // namespace

bool FillChecksums(std::uint8_t* packet, std::uint32_t length) {
  TLayout layout;
  if (!Locate(packet, length, layout)) return false;
  if (!layout.IPv6) {
    const std::size_t headerLength = static_cast<std::size_t>(packet[0] & 0x0F) * 4;
    // The field must be zero while its own header is summed.
    packet[10] = packet[11] = 0;
    const std::uint16_t sum = Fold(SumWords(packet, headerLength));
    packet[10] = static_cast<std::uint8_t>(sum >> 8);
    packet[11] = static_cast<std::uint8_t>(sum);
  }
  // Other transports, or no transport header found, get the IP header checksum only.
  if (layout.TransportOffset == 0 || (layout.Protocol != kTcp && layout.Protocol != kUdp)) return true;
  std::uint8_t* field = packet + ChecksumOffset(layout);
  field[0] = field[1] = 0;
  std::uint16_t sum = Fold(TransportSum(packet, layout));
  // A computed UDP checksum of 0 is sent as all ones (0 means "no checksum").
  if (layout.Protocol == kUdp && sum == 0) sum = 0xFFFF;
  field[0] = static_cast<std::uint8_t>(sum >> 8);
  field[1] = static_cast<std::uint8_t>(sum);
  return true;
}

bool ChecksumsValid(const std::uint8_t* packet, std::uint32_t length) {
  TLayout layout;
  if (!Locate(packet, length, layout)) return false;
  // A right IPv4 header folds to 0 when its stored checksum is counted.
  if (!layout.IPv6 && Fold(SumWords(packet, static_cast<std::size_t>(packet[0] & 0x0F) * 4)) != 0) return false;
  if (layout.TransportOffset == 0 || (layout.Protocol != kTcp && layout.Protocol != kUdp)) return true;
  const std::uint8_t* field = packet + ChecksumOffset(layout);
  // Only over IPv4 does an all-zero UDP field mean "none"; over IPv6 it is checked like any other.
  if (layout.Protocol == kUdp && !layout.IPv6 && field[0] == 0 && field[1] == 0) return true;
  return Fold(TransportSum(packet, layout)) == 0;
}

} // namespace Platform::Divert::Linux
