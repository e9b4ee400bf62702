// WinDivertHelperParsePacket: locates the headers of one IPv4 or IPv6 packet in bytes that
// come straight off the network (or from a test), so every length field is checked
// against the bytes actually present before anything behind it is read. Shared by every
// backend; depends on nothing but the declarations of Divert.h (the fuzz target compiles
// this file alone).

#include "Platform/Divert/Divert.h"

#include <cstring>

namespace Platform::Divert {

namespace {

constexpr UINT8 kProtoHopByHop = 0;
constexpr UINT8 kProtoIcmp = 1;
constexpr UINT8 kProtoTcp = 6;
constexpr UINT8 kProtoUdp = 17;
constexpr UINT8 kProtoRouting = 43;
constexpr UINT8 kProtoFragment = 44;
constexpr UINT8 kProtoAuth = 51;
constexpr UINT8 kProtoIcmpv6 = 58;
constexpr UINT8 kProtoNoNext = 59;
constexpr UINT8 kProtoDestOpts = 60;

UINT16 ReadBE16(const UINT8* p) { return static_cast<UINT16>((p[0] << 8) | p[1]); }

struct TParsed {
  PWINDIVERT_IPHDR Ip = nullptr;
  PWINDIVERT_IPV6HDR Ipv6 = nullptr;
  UINT8 Protocol = 0;
  PWINDIVERT_ICMPHDR Icmp = nullptr;
  PWINDIVERT_ICMPV6HDR Icmpv6 = nullptr;
  PWINDIVERT_TCPHDR Tcp = nullptr;
  PWINDIVERT_UDPHDR Udp = nullptr;
  UINT8* Data = nullptr;
  UINT DataLen = 0;
  UINT8* Next = nullptr;
  UINT NextLen = 0;
};

// Locates the transport header at offset within a packet of extent bytes. A header cut
// short fails the parse unless the packet is a fragment, where the header may lie in a
// later piece. Fills Data/DataLen with what follows the header (or everything after the
// IP headers when there is no header we know).
bool ParseTransport(UINT8* packet, UINT extent, UINT offset, bool fragment, bool laterFragment, TParsed& r) {
  const UINT remaining = extent - offset;
  UINT headerLen = 0;
  if (!laterFragment) {
    switch (r.Protocol) {
      case kProtoTcp:
        if (remaining >= sizeof(WINDIVERT_TCPHDR)) {
          const UINT tcpLen = static_cast<UINT>(packet[offset + 12] >> 4) * 4;
          if (tcpLen >= sizeof(WINDIVERT_TCPHDR) && tcpLen <= remaining) {
            r.Tcp = reinterpret_cast<PWINDIVERT_TCPHDR>(packet + offset);
            headerLen = tcpLen;
            break;
          }
        }
        if (!fragment) return false;
        break;
      case kProtoUdp:
        if (remaining >= sizeof(WINDIVERT_UDPHDR)) {
          r.Udp = reinterpret_cast<PWINDIVERT_UDPHDR>(packet + offset);
          headerLen = sizeof(WINDIVERT_UDPHDR);
        } else if (!fragment) {
          return false;
        }
        break;
      case kProtoIcmp:
      case kProtoIcmpv6:
        // ICMP belongs to its own IP version; the other one is an unknown protocol.
        if ((r.Protocol == kProtoIcmp) != (r.Ip != nullptr)) break;
        if (remaining >= sizeof(WINDIVERT_ICMPHDR)) {
          auto* icmp = reinterpret_cast<PWINDIVERT_ICMPHDR>(packet + offset);
          (r.Ip ? r.Icmp : r.Icmpv6) = icmp;
          headerLen = sizeof(WINDIVERT_ICMPHDR);
        } else if (!fragment) {
          return false;
        }
        break;
      default:
        break;
    }
  }
  offset += headerLen;
  r.DataLen = extent - offset;
  r.Data = r.DataLen > 0 ? packet + offset : nullptr;
  return true;
}

bool ParseIPv4(UINT8* packet, UINT packetLen, TParsed& r, UINT& extent) {
  if (packetLen < sizeof(WINDIVERT_IPHDR)) return false;
  const UINT headerLen = static_cast<UINT>(packet[0] & 0x0F) * 4;
  const UINT totalLen = ReadBE16(packet + 2);
  if (headerLen < sizeof(WINDIVERT_IPHDR) || totalLen < headerLen || totalLen > packetLen) return false;
  extent = totalLen;
  r.Ip = reinterpret_cast<PWINDIVERT_IPHDR>(packet);
  r.Protocol = packet[9];
  const UINT16 fragField = ReadBE16(packet + 6);
  const bool moreFragments = (fragField & 0x2000) != 0;
  const UINT16 fragOffset = fragField & 0x1FFF;
  return ParseTransport(packet, extent, headerLen, moreFragments || fragOffset != 0, fragOffset != 0, r);
}

bool ParseIPv6(UINT8* packet, UINT packetLen, TParsed& r, UINT& extent) {
  if (packetLen < sizeof(WINDIVERT_IPV6HDR)) return false;
  // A payload length of 0 is a bare header; a jumbogram (also 0) then fails at its
  // hop-by-hop header, which lies outside that extent.
  const UINT payloadLen = ReadBE16(packet + 4);
  const UINT totalLen = static_cast<UINT>(sizeof(WINDIVERT_IPV6HDR)) + payloadLen;
  if (totalLen > packetLen) return false;
  extent = totalLen;
  r.Ipv6 = reinterpret_cast<PWINDIVERT_IPV6HDR>(packet);

  UINT8 next = packet[6];
  UINT offset = sizeof(WINDIVERT_IPV6HDR);
  bool fragment = false;
  bool laterFragment = false;
  // Each extension header is at least 8 bytes, so the walk ends within the extent.
  for (;;) {
    UINT headerLen;
    switch (next) {
      case kProtoHopByHop:
      case kProtoRouting:
      case kProtoDestOpts:
        if (extent - offset < 8) return false;
        headerLen = (static_cast<UINT>(packet[offset + 1]) + 1) * 8;
        break;
      case kProtoAuth:
        if (extent - offset < 8) return false;
        headerLen = (static_cast<UINT>(packet[offset + 1]) + 2) * 4;
        break;
      case kProtoFragment: {
        if (extent - offset < 8) return false;
        headerLen = 8;
        const UINT16 fragField = ReadBE16(packet + offset + 2);
        fragment = true;
        laterFragment = laterFragment || (fragField & 0xFFF8) != 0;
        break;
      }
      default:
        headerLen = 0;
        break;
    }
    if (headerLen == 0) break;
    if (headerLen > extent - offset) return false;
    next = packet[offset];
    offset += headerLen;
  }
  r.Protocol = next;
  if (next == kProtoNoNext) {
    r.DataLen = extent - offset;
    r.Data = r.DataLen > 0 ? packet + offset : nullptr;
    return true;
  }
  return ParseTransport(packet, extent, offset, fragment, laterFragment, r);
}

} // namespace

bool WinDivertHelperParsePacket(const void* pPacket, UINT packetLen, PWINDIVERT_IPHDR* ppIpHdr,
                                PWINDIVERT_IPV6HDR* ppIpv6Hdr, UINT8* pProtocol, PWINDIVERT_ICMPHDR* ppIcmpHdr,
                                PWINDIVERT_ICMPV6HDR* ppIcmpv6Hdr, PWINDIVERT_TCPHDR* ppTcpHdr,
                                PWINDIVERT_UDPHDR* ppUdpHdr, void** ppData, UINT* pDataLen, void** ppNext,
                                UINT* pNextLen) {
  // The API hands out non-const pointers into the caller's buffer, as WinDivert does.
  auto* packet = static_cast<UINT8*>(const_cast<void*>(pPacket));
  TParsed r;
  UINT extent = 0;
  bool ok = packet != nullptr && packetLen > 0;
  if (ok) {
    switch (packet[0] >> 4) {
      case 4: ok = ParseIPv4(packet, packetLen, r, extent); break;
      case 6: ok = ParseIPv6(packet, packetLen, r, extent); break;
      default: ok = false; break;
    }
  }
  if (!ok) {
    r = TParsed{};
  } else if (extent < packetLen) {
    r.Next = packet + extent;
    r.NextLen = packetLen - extent;
  }

  if (ppIpHdr) *ppIpHdr = r.Ip;
  if (ppIpv6Hdr) *ppIpv6Hdr = r.Ipv6;
  if (pProtocol) *pProtocol = r.Protocol;
  if (ppIcmpHdr) *ppIcmpHdr = r.Icmp;
  if (ppIcmpv6Hdr) *ppIcmpv6Hdr = r.Icmpv6;
  if (ppTcpHdr) *ppTcpHdr = r.Tcp;
  if (ppUdpHdr) *ppUdpHdr = r.Udp;
  if (ppData) *ppData = r.Data;
  if (pDataLen) *pDataLen = r.DataLen;
  if (ppNext) *ppNext = r.Next;
  if (pNextLen) *pNextLen = r.NextLen;
  return ok;
}

} // namespace Platform::Divert
