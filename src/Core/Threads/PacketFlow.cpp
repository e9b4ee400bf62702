/*
 * Computes 64-bit flow hashes for captured packets and for flow-layer records, so that the two can
 * be looked up against each other. Converts flow-record address words into network-order
 * addresses. PacketFlowHash takes ports from the transport header and reads both addresses from
 * the IP header by byte offset. FlowEventHash turns the record's local and remote words into
 * addresses with FlowWordsToAddr. Both then build a key with MakeFlowKeyV4 or MakeFlowKeyV6 and
 * pass it to HashFlowKey.
 */
#include "Core/Threads/PacketFlow.h"

#include "Core/FastHash.h"

#include <arpa/inet.h>

#include <cstring>

namespace Core {

using namespace Platform::Divert;

namespace {

// Header structures are byte-packed and may start at any address: fields are read by
// value or copied by offset, never through a pointer to a field.
constexpr std::size_t kIPv4SrcOffset = 12;
// The destination address follows the source directly: at byte 16 of an IPv4 header and byte 24 of
// an IPv6 header.
constexpr std::size_t kIPv6SrcOffset = 8;

} // namespace

std::uint64_t PacketFlowHash(const WINDIVERT_IPHDR* IpHdr, const WINDIVERT_IPV6HDR* Ipv6Hdr, std::uint8_t Protocol,
                             const WINDIVERT_TCPHDR* TcpHdr, const WINDIVERT_UDPHDR* UdpHdr) {
  // Ports stay 0 for a packet with neither a TCP nor a UDP header, such as ICMP.
  std::uint16_t srcPort = 0;
  std::uint16_t dstPort = 0;
  if (TcpHdr != nullptr) {
    srcPort = ntohs(TcpHdr->SrcPort);
    dstPort = ntohs(TcpHdr->DstPort);
  } else if (UdpHdr != nullptr) {
    srcPort = ntohs(UdpHdr->SrcPort);
    dstPort = ntohs(UdpHdr->DstPort);
  }
  // When both IP headers are given, the IPv4 one wins.
  if (IpHdr != nullptr) {
    const auto* src = reinterpret_cast<const std::uint8_t*>(IpHdr) + kIPv4SrcOffset;
    return HashFlowKey(MakeFlowKeyV4(src, src + 4, srcPort, dstPort, Protocol));
  }
  if (Ipv6Hdr != nullptr) {
    const auto* src = reinterpret_cast<const std::uint8_t*>(Ipv6Hdr) + kIPv6SrcOffset;
    return HashFlowKey(MakeFlowKeyV6(src, src + 16, srcPort, dstPort, Protocol));
  }
  return 0;
}

Common::TIPAddr FlowWordsToAddr(const UINT32 Words[4], bool IPv6) {
  if (!IPv6) return Common::TIPAddr::Create(htonl(Words[0]));
  Common::TIn6_addr addr{};
  for (int i = 0; i < 4; ++i) {
    // Words[3] fills bytes 0 to 3, and htonl puts its most significant byte first: 0x20010DB8 in
    // Words[3] yields bytes 20 01 0D B8 at the front of the address.
    const UINT32 word = htonl(Words[3 - i]);
    std::memcpy(addr.Byte + 4 * i, &word, 4);
  }
  return Common::TIPAddr::Create(addr);
}

std::uint64_t FlowEventHash(const WINDIVERT_ADDRESS& Addr) {
  const WINDIVERT_DATA_TUPLE& tuple = Addr.Flow.DataTuple;
  const Common::TIPAddr local = FlowWordsToAddr(tuple.LocalAddr, Addr.IPv6 != 0);
  const Common::TIPAddr remote = FlowWordsToAddr(tuple.RemoteAddr, Addr.IPv6 != 0);
  // Ports are used in host order here, matching the ntohs conversion in PacketFlowHash, so both
  // hashes see equal values.
  if (Addr.IPv6)
    return HashFlowKey(
        MakeFlowKeyV6(local.V6Addr.Byte, remote.V6Addr.Byte, tuple.LocalPort, tuple.RemotePort, tuple.Protocol));
  return HashFlowKey(MakeFlowKeyV4(reinterpret_cast<const std::uint8_t*>(&local.V4Addr),
                                   reinterpret_cast<const std::uint8_t*>(&remote.V4Addr), tuple.LocalPort,
                                   tuple.RemotePort, tuple.Protocol));
}

} // namespace Core
