// The address record and the packet headers must match WinDivert's binary layout: the
// engine stores records with captured packets and hands them back unchanged, and reads
// Event, Outbound and IPv6 by their documented bit positions.

#include "Platform/Divert/Divert.h"
#include "Platform/Sim/PacketBuilder.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

using namespace Platform::Divert;

namespace {

// Bytes 8 to 11 are the word after the 8-byte Timestamp, read in host order. Copying them with
// memcpy avoids the alignment and aliasing problems of casting the record's address.
UINT32 FlagWord(const WINDIVERT_ADDRESS& addr) {
  UINT32 word;
  std::memcpy(&word, reinterpret_cast<const UINT8*>(&addr) + 8, 4);
  return word;
}

} // namespace

TEST(DivertAddress, FieldOffsets) {
  // Network, Reserved3, Flow and Reflect all begin at 16, so they share one union after the
  // 16-byte head.
  EXPECT_EQ(sizeof(WINDIVERT_ADDRESS), 80u);
  EXPECT_EQ(offsetof(WINDIVERT_ADDRESS, Timestamp), 0u);
  EXPECT_EQ(offsetof(WINDIVERT_ADDRESS, Reserved2), 12u);
  EXPECT_EQ(offsetof(WINDIVERT_ADDRESS, Network), 16u);
  EXPECT_EQ(offsetof(WINDIVERT_ADDRESS, Reserved3), 16u);
  EXPECT_EQ(offsetof(WINDIVERT_ADDRESS, Network.SubIfIdx), 20u);
  EXPECT_EQ(offsetof(WINDIVERT_ADDRESS, Flow.EndpointId), 16u);
  EXPECT_EQ(offsetof(WINDIVERT_ADDRESS, Flow.ParentEndpointId), 24u);
  EXPECT_EQ(offsetof(WINDIVERT_ADDRESS, Flow.ProcessId), 32u);
  // The addresses are 16 bytes apart (36, 52, 68), which leaves room for an IPv6 address, and the
  // two ports take 2 bytes each before Protocol at 72.
  EXPECT_EQ(offsetof(WINDIVERT_ADDRESS, Flow.DataTuple.LocalAddr), 36u);
  EXPECT_EQ(offsetof(WINDIVERT_ADDRESS, Flow.DataTuple.RemoteAddr), 52u);
  EXPECT_EQ(offsetof(WINDIVERT_ADDRESS, Flow.DataTuple.LocalPort), 68u);
  EXPECT_EQ(offsetof(WINDIVERT_ADDRESS, Flow.DataTuple.RemotePort), 70u);
  EXPECT_EQ(offsetof(WINDIVERT_ADDRESS, Flow.DataTuple.Protocol), 72u);
  EXPECT_EQ(offsetof(WINDIVERT_ADDRESS, Reflect.Timestamp), 16u);
  EXPECT_EQ(offsetof(WINDIVERT_ADDRESS, Reflect.ProcessId), 24u);
  EXPECT_EQ(offsetof(WINDIVERT_ADDRESS, Reflect.Layer), 28u);
  EXPECT_EQ(offsetof(WINDIVERT_ADDRESS, Reflect.Flags), 32u);
  EXPECT_EQ(offsetof(WINDIVERT_ADDRESS, Reflect.Priority), 40u);
}

// Each case sets one field of a zeroed record and expects exactly its bits in the word. Layer
// takes bits 0 to 7, Event bits 8 to 15, the one-bit flags bits 16 to 23 and Reserved1 the top
// byte.
TEST(DivertAddress, BitPositionsOfTheFlagWord) {
  struct Case {
    const char* name;
    void (*set)(WINDIVERT_ADDRESS&);
    UINT32 word;
  };
  const Case cases[] = {
      {"Layer", [](WINDIVERT_ADDRESS& a) { a.Layer = 0xFF; }, 0x000000FFu},
      {"Event", [](WINDIVERT_ADDRESS& a) { a.Event = 0xFF; }, 0x0000FF00u},
      {"Event=2", [](WINDIVERT_ADDRESS& a) { a.Event = WINDIVERT_EVENT_FLOW_DELETED; }, 0x00000200u},
      {"Sniffed", [](WINDIVERT_ADDRESS& a) { a.Sniffed = 1; }, 1u << 16},
      {"Outbound", [](WINDIVERT_ADDRESS& a) { a.Outbound = 1; }, 1u << 17},
      {"Loopback", [](WINDIVERT_ADDRESS& a) { a.Loopback = 1; }, 1u << 18},
      {"Impostor", [](WINDIVERT_ADDRESS& a) { a.Impostor = 1; }, 1u << 19},
      {"IPv6", [](WINDIVERT_ADDRESS& a) { a.IPv6 = 1; }, 1u << 20},
      {"IPChecksum", [](WINDIVERT_ADDRESS& a) { a.IPChecksum = 1; }, 1u << 21},
      {"TCPChecksum", [](WINDIVERT_ADDRESS& a) { a.TCPChecksum = 1; }, 1u << 22},
      {"UDPChecksum", [](WINDIVERT_ADDRESS& a) { a.UDPChecksum = 1; }, 1u << 23},
      {"Reserved1", [](WINDIVERT_ADDRESS& a) { a.Reserved1 = 0xFF; }, 0xFF000000u},
  };
  for (const auto& c : cases) {
    WINDIVERT_ADDRESS addr{};
    c.set(addr);
    EXPECT_EQ(FlagWord(addr), c.word) << c.name;
    // The fields on either side of the word stay zero, so a field spilling out of its word would
    // show here.
    EXPECT_EQ(addr.Timestamp, 0) << c.name;
    EXPECT_EQ(addr.Reserved2, 0u) << c.name;
  }
}

TEST(DivertAddress, PublishedNumbers) {
  EXPECT_EQ(WINDIVERT_LAYER_NETWORK, 0u);
  EXPECT_EQ(WINDIVERT_LAYER_NETWORK_FORWARD, 1u);
  EXPECT_EQ(WINDIVERT_LAYER_FLOW, 2u);
  EXPECT_EQ(WINDIVERT_LAYER_SOCKET, 3u);
  EXPECT_EQ(WINDIVERT_LAYER_REFLECT, 4u);
  // The combinations the FLOW and NETWORK handles use are pinned as sums: sniff with receive-only
  // is 5, and sniff with send-only is 9.
  EXPECT_EQ(WINDIVERT_FLAG_SNIFF | WINDIVERT_FLAG_RECV_ONLY, 5u);
  EXPECT_EQ(WINDIVERT_FLAG_SNIFF | WINDIVERT_FLAG_SEND_ONLY, 9u);
  EXPECT_EQ(WINDIVERT_FLAG_DROP, 2u);
  EXPECT_EQ(WINDIVERT_FLAG_NO_INSTALL, 0x10u);
  EXPECT_EQ(WINDIVERT_SHUTDOWN_RECV, 1u);
  EXPECT_EQ(ERROR_NO_DATA, 232u);
  EXPECT_EQ(ERROR_IO_PENDING, 997u);
  EXPECT_EQ(STATUS_PENDING, 259u);
  EXPECT_EQ(WINDIVERT_MTU_MAX, 65575u);
}

// The header structures read the right bits of real packets.
TEST(DivertAddress, HeaderBitFieldsReadRealPackets) {
  Platform::Sim::TPacketDesc desc;
  desc.Src = Common::TIPAddr::Create("10.0.0.1");
  desc.Dst = Common::TIPAddr::Create("10.0.0.2");
  // One option word on top of the 5-word base gives HdrLength 6, that is 24 bytes, which is why
  // the TCP header is read at offset 24. Three TCP option words likewise give 8.
  desc.IPv4OptionWords = 1;
  desc.TcpOptionWords = 3;
  desc.TcpFlags = 0x12; // SYN + ACK
  auto packet = Platform::Sim::BuildPacket(desc);
  const auto* ip = reinterpret_cast<const WINDIVERT_IPHDR*>(packet.data());
  EXPECT_EQ(ip->Version, 4);
  EXPECT_EQ(ip->HdrLength, 6);
  const auto* tcp = reinterpret_cast<const WINDIVERT_TCPHDR*>(packet.data() + 24);
  EXPECT_EQ(tcp->HdrLength, 8);
  EXPECT_EQ(tcp->Syn, 1);
  EXPECT_EQ(tcp->Ack, 1);
  EXPECT_EQ(tcp->Fin, 0);
  EXPECT_EQ(tcp->Psh, 0);

  // Only the addresses change, so the same description yields an IPv6 packet. Its header is read
  // from offset 0, and NextHdr 6 is TCP's protocol number.
  desc.Src = Common::TIPAddr::Create("2001:db8::1");
  desc.Dst = Common::TIPAddr::Create("2001:db8::2");
  packet = Platform::Sim::BuildPacket(desc);
  const auto* ip6 = reinterpret_cast<const WINDIVERT_IPV6HDR*>(packet.data());
  EXPECT_EQ(ip6->Version, 6);
  EXPECT_EQ(ip6->NextHdr, 6);
}
