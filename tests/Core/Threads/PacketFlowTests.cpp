// The flow hash of captured packets meets the hash of the flow event in both directions,
// for IPv4 and IPv6, TCP and UDP; the addresses of a flow record come out in network order.

#include "Core/FastHash.h"
#include "Core/Threads/PacketFlow.h"
#include "Platform/Sim/PacketBuilder.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace Platform::Divert;
using Platform::Sim::TPacketDesc;

// Parses a built packet with the WinDivert helper and hashes the IP and transport headers it
// found. A failed parse is reported as a test failure, but the hash is still computed from
// whatever pointers were set.
std::uint64_t HashOfPacket(const std::vector<std::uint8_t>& packet) {
  PWINDIVERT_IPHDR ip = nullptr;
  PWINDIVERT_IPV6HDR ipv6 = nullptr;
  UINT8 protocol = 0;
  PWINDIVERT_TCPHDR tcp = nullptr;
  PWINDIVERT_UDPHDR udp = nullptr;
  EXPECT_TRUE(WinDivertHelperParsePacket(packet.data(), static_cast<UINT>(packet.size()), &ip, &ipv6, &protocol,
                                         nullptr, nullptr, &tcp, &udp, nullptr, nullptr, nullptr, nullptr));
  // Only one of tcp and udp is set, depending on the packet's protocol.
  return Core::PacketFlowHash(ip, ipv6, protocol, tcp, udp);
}

// A flow record as the flow layer delivers it: host-order words, IPv6 most significant last.
WINDIVERT_ADDRESS FlowRecord(const Common::TIPAddr& local, std::uint16_t localPort, const Common::TIPAddr& remote,
                             std::uint16_t remotePort, std::uint8_t protocol) {
  WINDIVERT_ADDRESS addr{};
  addr.Layer = WINDIVERT_LAYER_FLOW;
  addr.Event = WINDIVERT_EVENT_FLOW_ESTABLISHED;
  addr.IPv6 = local.Ver == Common::atIPv6;
  // An IPv4 address puts its host-order value in word 0 and 0xFFFF in word 1. The remaining words
  // stay zero from the value-initialised record.
  const auto words = [&](const Common::TIPAddr& a, UINT32 out[4]) {
    if (a.Ver == Common::atIPv4) {
      out[0] = ntohl(a.V4Addr);
      out[1] = 0xFFFF;
      return;
    }
    // For IPv6, the first four address bytes go into word 3 and the last four into word 0. For
    // example, 2001:db8::2 gives word 3 = 0x20010db8 and word 0 = 0x00000002.
    for (int i = 0; i < 4; ++i) {
      UINT32 word;
      std::memcpy(&word, a.V6Addr.Byte + 4 * i, 4);
      out[3 - i] = ntohl(word);
    }
  };
  words(local, addr.Flow.DataTuple.LocalAddr);
  words(remote, addr.Flow.DataTuple.RemoteAddr);
  // The ports are stored as given, with no byte-order conversion.
  addr.Flow.DataTuple.LocalPort = localPort;
  addr.Flow.DataTuple.RemotePort = remotePort;
  addr.Flow.DataTuple.Protocol = protocol;
  return addr;
}

TPacketDesc Desc(const Common::TIPAddr& src, const Common::TIPAddr& dst, std::uint16_t srcPort, std::uint16_t dstPort,
                 std::uint8_t protocol) {
  TPacketDesc desc;
  desc.Src = src;
  desc.Dst = dst;
  desc.SrcPort = srcPort;
  desc.DstPort = dstPort;
  desc.Protocol = protocol;
  return desc;
}

struct TFlowCase {
  const char* Local;
  const char* Remote;
  std::uint8_t Protocol;
};

class PacketFlowTest : public ::testing::TestWithParam<TFlowCase> {};

TEST_P(PacketFlowTest, PacketsOfBothDirectionsMeetTheFlowEvent) {
  const TFlowCase& c = GetParam();
  const Common::TIPAddr local = Common::TIPAddr::Create(c.Local);
  const Common::TIPAddr remote = Common::TIPAddr::Create(c.Remote);
  TPacketDesc out = Desc(local, remote, 40000, 443, c.Protocol);
  // The reply swaps source and destination. Only it carries a payload, so the two packets differ
  // in length but must still hash alike.
  TPacketDesc in = Desc(remote, local, 443, 40000, c.Protocol);
  in.Payload.assign(100, 1);

  const std::uint64_t event = Core::FlowEventHash(FlowRecord(local, 40000, remote, 443, c.Protocol));
  // A nonzero event hash matters because 0 is the value for no flow, as NoIPHeaderMeansNoFlow
  // shows.
  EXPECT_NE(event, 0u);
  EXPECT_EQ(HashOfPacket(Platform::Sim::BuildPacket(out)), event);
  EXPECT_EQ(HashOfPacket(Platform::Sim::BuildPacket(in)), event);

  // Another port is another flow.
  TPacketDesc other = out;
  // Changing only the local port must change the hash.
  other.SrcPort = 40001;
  EXPECT_NE(HashOfPacket(Platform::Sim::BuildPacket(other)), event);

  // The record's words come back as the addresses.
  const WINDIVERT_ADDRESS record = FlowRecord(local, 1, remote, 2, c.Protocol);
  // FlowWordsToAddr reverses FlowRecord's word layout. The ports 1 and 2 play no part in this
  // round trip.
  EXPECT_EQ(Core::FlowWordsToAddr(record.Flow.DataTuple.LocalAddr, record.IPv6), local);
  EXPECT_EQ(Core::FlowWordsToAddr(record.Flow.DataTuple.RemoteAddr, record.IPv6), remote);
}

// Each address pair is tested with protocol 6 (TCP) and 17 (UDP).
INSTANTIATE_TEST_SUITE_P(Flows, PacketFlowTest,
                         ::testing::Values(TFlowCase{"10.0.0.2", "203.0.113.5", 6},
                                           TFlowCase{"10.0.0.2", "203.0.113.5", 17},
                                           TFlowCase{"2001:db8::2", "2001:db8:1::5", 6},
                                           TFlowCase{"2001:db8::2", "2001:db8:1::5", 17}));

TEST(PacketFlowTest, IPv6ExtensionHeadersDoNotChangeTheFlow) {
  const Common::TIPAddr local = Common::TIPAddr::Create("2001:db8::2");
  const Common::TIPAddr remote = Common::TIPAddr::Create("2001:db8:1::5");
  TPacketDesc desc = Desc(remote, local, 443, 40000, 6);
  // Extension headers sit between the IPv6 header and TCP. The hash must look past them to reach
  // the ports.
  desc.IPv6ExtHeaders = {0, 60};
  EXPECT_EQ(HashOfPacket(Platform::Sim::BuildPacket(desc)),
            Core::FlowEventHash(FlowRecord(local, 40000, remote, 443, 6)));
}

TEST(PacketFlowTest, NoIPHeaderMeansNoFlow) {
  // With neither IP header there is nothing to hash, and the result is 0.
  EXPECT_EQ(Core::PacketFlowHash(nullptr, nullptr, 6, nullptr, nullptr), 0u);
}

} // namespace
