/*
 * Builds IPv4 and IPv6 test packets, with TCP, UDP or no transport header and correct checksums,
 * from a TPacketDesc, and checks or rewrites the checksums of existing packets. BuildPacket first
 * sizes every header, then writes them into a zero-filled buffer, then sums the pseudo-header and
 * the transport bytes for the transport checksum. VerifyChecksums and UpdateChecksums find the
 * headers through LocateHeaders, which wraps WinDivertHelperParsePacket. All three share the
 * word-summing and folding helpers.
 */
#include "Platform/Sim/PacketBuilder.h"

#include "Common/Exceptions.h"
#include "Platform/Divert/Divert.h"

#include <cstring>

namespace Platform::Sim {

namespace {

constexpr const char* kPacketBuilderUnit = "Platform.Sim";

void PutBE16(std::uint8_t* p, std::uint32_t value) {
  p[0] = static_cast<std::uint8_t>(value >> 8);
  p[1] = static_cast<std::uint8_t>(value);
}

void PutBE32(std::uint8_t* p, std::uint32_t value) {
  PutBE16(p, value >> 16);
  PutBE16(p + 2, value);
}

// The one's-complement sum of bytes as 16-bit big-endian words, not yet folded.
std::uint32_t SumPacketWords(const std::uint8_t* p, std::size_t length, std::uint32_t sum = 0) {
  // An odd last byte counts as the high half of a zero-padded word: bytes 01 02 03 sum to 0x0102 +
  // 0x0300.
  for (std::size_t i = 0; i + 1 < length; i += 2) sum += static_cast<std::uint32_t>((p[i] << 8) | p[i + 1]);
  if (length % 2 != 0) sum += static_cast<std::uint32_t>(p[length - 1] << 8);
  return sum;
}

std::uint16_t FoldSum(std::uint32_t sum) {
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<std::uint16_t>(sum);
}

// Pseudo-header sum of the transport checksum.
std::uint32_t PseudoSum(const std::uint8_t* ipHeader, bool ipv6, std::uint8_t protocol, std::size_t length) {
  // Source and destination addresses lie back to back: 32 bytes from offset 8 in IPv6, 8 bytes
  // from offset 12 in IPv4.
  std::uint32_t sum = ipv6 ? SumPacketWords(ipHeader + 8, 32) : SumPacketWords(ipHeader + 12, 8);
  sum += protocol;
  // The length enters as its high and low 16-bit halves, so a length above 0xFFFF still sums
  // correctly.
  sum += static_cast<std::uint32_t>(length >> 16) + static_cast<std::uint32_t>(length & 0xFFFF);
  return sum;
}

struct TLocated {
  std::uint8_t* Ip = nullptr;
  bool IPv6 = false;
  std::uint8_t* Tcp = nullptr;
  std::uint8_t* Udp = nullptr;
  std::size_t TransportLen = 0; // header + payload
};

bool LocateHeaders(std::uint8_t* packet, std::size_t length, TLocated& r) {
  using namespace Divert;
  PWINDIVERT_IPHDR ip = nullptr;
  PWINDIVERT_IPV6HDR ip6 = nullptr;
  PWINDIVERT_TCPHDR tcp = nullptr;
  PWINDIVERT_UDPHDR udp = nullptr;
  void* data = nullptr;
  UINT dataLen = 0;
  UINT nextLen = 0;
  if (!WinDivertHelperParsePacket(packet, static_cast<UINT>(length), &ip, &ip6, nullptr, nullptr, nullptr, &tcp, &udp,
                                  &data, &dataLen, nullptr, &nextLen))
    return false;
  r.Ip = ip ? reinterpret_cast<std::uint8_t*>(ip) : reinterpret_cast<std::uint8_t*>(ip6);
  r.IPv6 = ip6 != nullptr;
  r.Tcp = reinterpret_cast<std::uint8_t*>(tcp);
  r.Udp = reinterpret_cast<std::uint8_t*>(udp);
  std::uint8_t* transport = r.Tcp ? r.Tcp : r.Udp;
  // Runs from the transport header to the end of this datagram, leaving out the nextLen bytes
  // after it: a 100-byte buffer with TCP at offset 20 and nextLen 0 gives 80.
  if (transport) r.TransportLen = static_cast<std::size_t>(packet + (length - nextLen) - transport);
  return true;
}

// Byte i holds i modulo 256, so a 300-byte payload wraps back to 0 at byte 256.
std::vector<std::uint8_t> Pattern(std::size_t size) {
  std::vector<std::uint8_t> payload(size);
  for (std::size_t i = 0; i < size; ++i) payload[i] = static_cast<std::uint8_t>(i);
  return payload;
}

} // namespace

std::vector<std::uint8_t> BuildPacket(const TPacketDesc& desc) {
  QL_ASSERT(kPacketBuilderUnit, desc.Src.Ver == desc.Dst.Ver);
  const bool ipv6 = desc.Src.Ver == Common::atIPv6;

  std::size_t transportHeader = 0;
  // Four bytes per TCP option word, so 2 words give 28; any other protocol gets no transport
  // header, and the payload directly follows the IP header.
  if (desc.Protocol == kProtocolTcp) transportHeader = 20 + 4u * desc.TcpOptionWords;
  else if (desc.Protocol == kProtocolUdp) transportHeader = 8;
  const std::size_t transportLen = transportHeader + desc.Payload.size();

  std::size_t extLen = 0;
  if (ipv6)
    for (const std::uint8_t type : desc.IPv6ExtHeaders) extLen += type == 51 ? 12 : 8;
  const std::size_t ipHeader = ipv6 ? 40 + extLen : 20 + 4u * desc.IPv4OptionWords;
  const std::size_t total = ipHeader + transportLen;
  // IPv6 states only the length after its 40-byte base header, IPv4 the whole datagram; either
  // field holds 16 bits.
  QL_ASSERT(kPacketBuilderUnit, (ipv6 ? total - 40 : total) <= 0xFFFF);

  std::vector<std::uint8_t> packet(total, 0);
  std::uint8_t* p = packet.data();
  if (!ipv6) {
    // Version 4 in the high nibble, header length in 4-byte words in the low one: 2 option words
    // give 28 / 4 = 7, so 0x47.
    p[0] = static_cast<std::uint8_t>(0x40 | (ipHeader / 4));
    PutBE16(p + 2, static_cast<std::uint32_t>(total));
    PutBE16(p + 4, desc.Id);
    PutBE16(p + 6, (desc.MoreFragments ? 0x2000u : 0u) | (desc.FragmentOffset & 0x1FFFu));
    p[8] = desc.Ttl;
    p[9] = desc.Protocol;
    std::memcpy(p + 12, &desc.Src.V4Addr, 4);
    std::memcpy(p + 16, &desc.Dst.V4Addr, 4);
    std::memset(p + 20, 1, ipHeader - 20); // NOP options
    // The checksum field at offset 10 is still zero from the buffer, so inverting the folded sum
    // of the header gives a value that makes it verify.
    PutBE16(p + 10, static_cast<std::uint16_t>(~FoldSum(SumPacketWords(p, ipHeader))));
  } else {
    p[0] = 0x60;
    PutBE16(p + 4, static_cast<std::uint32_t>(total - 40));
    p[7] = desc.Ttl;
    std::memcpy(p + 8, desc.Src.V6Addr.Byte, 16);
    std::memcpy(p + 24, desc.Dst.V6Addr.Byte, 16);
    // Points at the byte that names the following header: byte 6 of the base header first, then
    // byte 0 of each extension header as it is written; the last one gets the transport protocol.
    std::uint8_t* nextField = p + 6;
    std::size_t offset = 40;
    for (const std::uint8_t type : desc.IPv6ExtHeaders) {
      *nextField = type;
      nextField = p + offset;
      if (type == 51) {
        p[offset + 1] = 1; // (12 / 4) - 2
        offset += 12;
      } else {
        if (type == 44) {
          // The offset in 8-byte units fills the top 13 bits and the more-fragments flag the
          // lowest bit; the 32-bit Id follows.
          PutBE16(p + offset + 2, (static_cast<std::uint32_t>(desc.FragmentOffset) << 3) | (desc.MoreFragments ? 1u : 0u));
          PutBE32(p + offset + 4, desc.Id);
        } else if (type != 43) {
          p[offset + 2] = 1; // a PadN option filling the 6 bytes of option space
          p[offset + 3] = 4;
        }
        offset += 8;
      }
    }
    *nextField = desc.Protocol;
  }

  std::uint8_t* t = p + ipHeader;
  if (desc.Protocol == kProtocolTcp) {
    PutBE16(t, desc.SrcPort);
    PutBE16(t + 2, desc.DstPort);
    PutBE32(t + 4, desc.Seq);
    PutBE32(t + 8, desc.Ack);
    // Data offset in 4-byte words in the high nibble: a 24-byte header gives 6 << 4 = 0x60.
    t[12] = static_cast<std::uint8_t>((transportHeader / 4) << 4);
    t[13] = desc.TcpFlags;
    PutBE16(t + 14, 65535);
    // Option bytes get the same filler of 1s as the IPv4 options.
    std::memset(t + 20, 1, transportHeader - 20);
  } else if (desc.Protocol == kProtocolUdp) {
    PutBE16(t, desc.SrcPort);
    PutBE16(t + 2, desc.DstPort);
    // The UDP length covers header and payload.
    PutBE16(t + 4, static_cast<std::uint32_t>(transportLen));
  }
  if (!desc.Payload.empty()) std::memcpy(t + transportHeader, desc.Payload.data(), desc.Payload.size());

  // Only TCP and UDP get a checksum; the field is still zero while it is summed, since the buffer
  // started zeroed.
  if (transportHeader > 0) {
    const std::uint32_t sum = PseudoSum(p, ipv6, desc.Protocol, transportLen);
    std::uint16_t checksum = static_cast<std::uint16_t>(~FoldSum(SumPacketWords(t, transportLen, sum)));
    // A computed zero is written as 0xFFFF, because zero in UDP means that no checksum was sent;
    // both values mean zero in one's complement.
    if (desc.Protocol == kProtocolUdp && checksum == 0) checksum = 0xFFFF;
    PutBE16(t + (desc.Protocol == kProtocolTcp ? 16 : 6), checksum);
  }
  return packet;
}

std::vector<std::uint8_t> BuildTcpPacket(std::string_view src, std::uint16_t srcPort, std::string_view dst,
                                         std::uint16_t dstPort, std::size_t payloadSize) {
  // All fields not set here keep TPacketDesc's defaults.
  TPacketDesc desc;
  desc.Src = Common::TIPAddr::Create(src);
  desc.Dst = Common::TIPAddr::Create(dst);
  desc.SrcPort = srcPort;
  desc.DstPort = dstPort;
  desc.Protocol = kProtocolTcp;
  desc.Payload = Pattern(payloadSize);
  return BuildPacket(desc);
}

std::vector<std::uint8_t> BuildUdpPacket(std::string_view src, std::uint16_t srcPort, std::string_view dst,
                                         std::uint16_t dstPort, std::size_t payloadSize) {
  TPacketDesc desc;
  desc.Src = Common::TIPAddr::Create(src);
  desc.Dst = Common::TIPAddr::Create(dst);
  desc.SrcPort = srcPort;
  desc.DstPort = dstPort;
  desc.Protocol = kProtocolUdp;
  desc.Payload = Pattern(payloadSize);
  return BuildPacket(desc);
}

TChecksums VerifyChecksums(std::span<const std::uint8_t> packet) {
  TChecksums result;
  // LocateHeaders hands out writable pointers; nothing is written here.
  auto* bytes = const_cast<std::uint8_t*>(packet.data());
  TLocated r;
  // A packet the parser rejects returns the TChecksums defaults.
  if (!LocateHeaders(bytes, packet.size(), r)) return result;
  // IPv6 has no header checksum; an IPv4 header with a correct checksum, summed over its length
  // from the low nibble of byte 0, folds to 0xFFFF.
  if (!r.IPv6) result.IP = FoldSum(SumPacketWords(r.Ip, static_cast<std::size_t>(r.Ip[0] & 0x0F) * 4)) == 0xFFFF;
  if (r.Tcp || r.Udp) {
    std::uint8_t* t = r.Tcp ? r.Tcp : r.Udp;
    const std::uint8_t protocol = r.Tcp ? kProtocolTcp : kProtocolUdp;
    // The stored checksum is summed along with the rest, so a valid segment folds to 0xFFFF.
    const bool ok = FoldSum(SumPacketWords(t, r.TransportLen, PseudoSum(r.Ip, r.IPv6, protocol, r.TransportLen))) == 0xFFFF;
    (r.Tcp ? result.TCP : result.UDP) = ok;
  }
  return result;
}

void UpdateChecksums(std::span<std::uint8_t> packet) {
  TLocated r;
  if (!LocateHeaders(packet.data(), packet.size(), r)) return;
  if (!r.IPv6) {
    // Zeroed before summing, because the sum covers the field itself.
    PutBE16(r.Ip + 10, 0);
    PutBE16(r.Ip + 10, static_cast<std::uint16_t>(~FoldSum(SumPacketWords(r.Ip, static_cast<std::size_t>(r.Ip[0] & 0x0F) * 4))));
  }
  if (r.Tcp || r.Udp) {
    std::uint8_t* t = r.Tcp ? r.Tcp : r.Udp;
    const std::uint8_t protocol = r.Tcp ? kProtocolTcp : kProtocolUdp;
    std::uint8_t* field = t + (r.Tcp ? 16 : 6);
    // Zeroed for the same reason as the IP checksum field above.
    PutBE16(field, 0);
    std::uint16_t checksum = static_cast<std::uint16_t>(
        ~FoldSum(SumPacketWords(t, r.TransportLen, PseudoSum(r.Ip, r.IPv6, protocol, r.TransportLen))));
    // Same zero rule as in BuildPacket.
    if (r.Udp && checksum == 0) checksum = 0xFFFF;
    PutBE16(field, checksum);
  }
}

} // namespace Platform::Sim
