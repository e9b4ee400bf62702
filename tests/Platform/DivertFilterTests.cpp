// The filter language: what the engine's texts let through (with the default LAN ranges),
// operator semantics, and the texts that must be refused.

#include "Common/Settings.h"
#include "Platform/Divert/DivertFilter.h"
#include "Platform/Sim/PacketBuilder.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <string>

using namespace Platform::Divert;
using Platform::Sim::BuildTcpPacket;
using Platform::Sim::BuildUdpPacket;

namespace {

// LAN ranges in the text form that TFilterList::AddFromString reads; an IPv6 bound such as "fe80:"
// is read back as fe80::, as the engine-text assertion confirms.
const char* const kDefaultRanges[] = {
    "224.0.0.0-224.0.0.255",
    "10.0.0.0-10.255.255.255",
    "172.16.0.0-172.31.255.255",
    "192.168.0.0-192.168.255.255",
    "169.254.0.0-169.254.255.255",
    "ff02:-ff02:ffff:ffff:ffff:ffff:ffff:ffff:ffff",
    "fe80:-febf:ffff:ffff:ffff:ffff:ffff:ffff:ffff",
    "fc00:-fdff:ffff:ffff:ffff:ffff:ffff:ffff:ffff",
};

// The base filter as the engine builds it: fixed head, then one clause per LAN range with
// the addresses in their text form.
std::string EngineBaseFilter(bool lanFilter) {
  // Every engine filter starts with this head, so loopback traffic and any protocol other than TCP
  // or UDP never match, whatever ranges follow.
  std::string text = "!loopback && (tcp || udp)";
  // Without LAN filtering the head is the whole text. The tests use it as the control that every
  // non-loopback TCP or UDP packet passes.
  if (!lanFilter) return text;
  Common::TFilterList list;
  // AddFromString runs once per range, and the text is built from the list's items, not from these
  // strings. The clauses therefore show the bounds as the list normalised them.
  for (const char* range : kDefaultRanges) list.AddFromString(range);
  for (const auto& item : list)
    text += " && (remoteAddr < " + item.AddrLo().ToString() + " || remoteAddr > " + item.AddrHi().ToString() + ")";
  return text;
}

// Starts from a zeroed WINDIVERT_ADDRESS, so only direction, loopback and impostor can differ
// between calls. A packet that FromPacket refuses fails the test but still returns default fields.
TFilterFields PacketFields(const std::vector<std::uint8_t>& packet, bool outbound, bool loopback = false,
                           bool impostor = false) {
  WINDIVERT_ADDRESS addr{};
  addr.Outbound = outbound;
  addr.Loopback = loopback;
  addr.Impostor = impostor;
  TFilterFields fields;
  EXPECT_TRUE(TFilterFields::FromPacket(packet.data(), static_cast<UINT>(packet.size()), addr, fields));
  return fields;
}

// A local host talking to remote, outbound or inbound, over TCP (or UDP).
TFilterFields Talk(const char* local, const char* remote, bool outbound, bool udp = false) {
  // The local end always uses port 5000, and the remote end uses 443 for TCP or 53 for UDP. For
  // inbound traffic, source and destination swap so that the local host keeps its role and only
  // the direction changes.
  const auto packet = outbound ? (udp ? BuildUdpPacket(local, 5000, remote, 53) : BuildTcpPacket(local, 5000, remote, 443))
                               : (udp ? BuildUdpPacket(remote, 53, local, 5000) : BuildTcpPacket(remote, 443, local, 5000));
  return PacketFields(packet, outbound);
}

// Parses the text anew for each check. A refused text fails the test with the parser's message and
// position, and then counts as no match.
bool Matches(const std::string& text, const TFilterFields& fields, WINDIVERT_LAYER layer = WINDIVERT_LAYER_NETWORK) {
  TFilterError error;
  const TDivertFilterPtr filter = TDivertFilter::Parse(text, layer, &error);
  EXPECT_TRUE(filter) << text << ": " << error.ToString();
  return filter && filter->Match(fields);
}

} // namespace

TEST(DivertFilter, EngineTextWithDefaultRanges) {
  const std::string base = EngineBaseFilter(true);
  // rfind with position 0 only looks at index 0, so this is a prefix test: the head comes first,
  // then the first range's clause.
  EXPECT_EQ(base.rfind("!loopback && (tcp || udp) && (remoteAddr < 224.0.0.0 || remoteAddr > 224.0.0.255) && ", 0), 0u);
  EXPECT_NE(base.find("(remoteAddr < fe80:: || remoteAddr > febf:ffff:ffff:ffff:ffff:ffff:ffff:ffff)"),
            std::string::npos);
  // The receive handle's text adds !impostor. None of these packets is an impostor, so it must
  // agree with the base text in every case.
  const std::string recv = "!impostor && " + base;

  struct Case {
    const char* local;
    const char* remote;
    bool outbound;
    bool udp;
    bool expected; // passes the LAN-filtered text
  };
  const Case cases[] = {
      {"192.168.1.10", "8.8.8.8", true, false, true},       // internet, both directions
      {"192.168.1.10", "8.8.8.8", false, true, true},
      {"192.168.1.10", "192.168.1.20", true, false, false}, // LAN peer, outbound: remote = destination
      {"8.8.4.4", "192.168.1.20", false, false, false},     // inbound: remote = source
      {"192.168.1.10", "10.1.2.3", true, true, false},
      {"192.168.1.10", "172.16.0.1", true, false, false},
      {"192.168.1.10", "172.31.255.255", true, false, false},
      {"192.168.1.10", "172.32.0.0", true, false, true},    // just above a range
      {"192.168.1.10", "172.15.255.255", true, false, true}, // just below
      {"192.168.1.10", "224.0.0.251", true, true, false},   // mDNS multicast
      {"192.168.1.10", "224.0.1.1", true, true, true},      // outside the first range
      {"192.168.1.10", "169.254.3.3", true, false, false},
      {"2001:db8::10", "2a00:1450::1", true, false, true},  // IPv6 packets pass the IPv4 clauses
      {"2001:db8::10", "2a00:1450::1", false, true, true},
      {"fe80::1", "fe80::2", true, false, false},
      {"fe80::1", "febf:ffff::1", false, false, false},
      {"fe80::1", "fec0::1", true, false, true},
      {"2001:db8::10", "ff02::fb", true, true, false},
      {"2001:db8::10", "fd12:3456::1", true, false, false},
      {"2001:db8::10", "::ffff:a00:1", true, false, false},    // IPv4-mapped 10.0.0.1: inside 10/8
  };
  // Each case is checked three ways: the LAN-filtered text, its receive variant, and the
  // range-free text, which must let every case through.
  for (const auto& c : cases) {
    const TFilterFields fields = Talk(c.local, c.remote, c.outbound, c.udp);
    EXPECT_EQ(Matches(base, fields), c.expected) << c.local << " <-> " << c.remote;
    EXPECT_EQ(Matches(recv, fields), c.expected) << c.local << " <-> " << c.remote;
    EXPECT_TRUE(Matches(EngineBaseFilter(false), fields)) << c.remote;
  }
}

TEST(DivertFilter, LoopbackImpostorAndProtocols) {
  const auto tcp = BuildTcpPacket("127.0.0.1", 1, "127.0.0.1", 2);
  const auto udp = BuildUdpPacket("1.1.1.1", 1, "2.2.2.2", 2);
  Platform::Sim::TPacketDesc icmpDesc;
  icmpDesc.Src = Common::TIPAddr::Create("1.1.1.1");
  icmpDesc.Dst = Common::TIPAddr::Create("2.2.2.2");
  // Protocol 1 (ICMP) with an 8-byte zero payload, so the packet has no TCP or UDP header and no
  // ports.
  icmpDesc.Protocol = 1;
  icmpDesc.Payload.assign(8, 0);
  const auto icmp = Platform::Sim::BuildPacket(icmpDesc);
  const std::string base = EngineBaseFilter(false);
  const std::string recv = "!impostor && " + base;

  EXPECT_FALSE(Matches(base, PacketFields(tcp, true, /*loopback=*/true)));
  EXPECT_TRUE(Matches(base, PacketFields(tcp, true, false)));
  // An impostor packet is excluded only by the receive text; the base text on the following line
  // still lets the same packet through.
  EXPECT_FALSE(Matches(recv, PacketFields(udp, false, false, /*impostor=*/true)));
  EXPECT_TRUE(Matches(base, PacketFields(udp, false, false, true)));
  EXPECT_FALSE(Matches(base, PacketFields(icmp, true)));
  EXPECT_TRUE(Matches("!(tcp || udp)", PacketFields(icmp, true)));
  // A port test on a packet without ports is false whichever the operator.
  EXPECT_FALSE(Matches("remotePort == 0", PacketFields(icmp, true)));
  // Both the equality test and its negation are false, so a negated comparison is not the same as
  // "not (equal)" when the field is absent.
  EXPECT_FALSE(Matches("remotePort != 0", PacketFields(icmp, true)));
}

TEST(DivertFilter, OperatorsAndPrecedence) {
  // Both addresses lie in 10/8, but no LAN clauses are used here, so only the operators decide.
  // The ports are 5000 local and 443 remote, as set by Talk.
  const TFilterFields out4 = Talk("10.0.0.1", "10.0.0.20", true); // remote port 443, local 5000
  const TFilterFields out6 = Talk("2001:db8::1", "2001:db8::20", true);
  struct Case {
    const char* text;
    const TFilterFields& fields;
    bool expected;
  };
  // The cases cover a single "=" as equality, case-insensitive keywords, the words not/and/or,
  // hexadecimal ports, and IPv6 literals in compressed and full form. An IPv4 address compares as
  // ::ffff:a.b.c.d, so it sorts below fe80:: and below 2001:db8::20.
  const Case cases[] = {
      {"true", out4, true},
      {"false", out4, false},
      {"true || false && false", out4, true}, // && binds tighter
      {"(true || false) && false", out4, false},
      {"!true || true", out4, true},
      {"!!tcp", out4, true},
      {"not tcp or udp", out4, false},
      {"tcp and not udp", out4, true},
      {"TCP && OutBound", out4, true},
      {"inbound", out4, false},
      {"ip && !ipv6", out4, true},
      {"ipv6", out6, true},
      {"remoteAddr == 10.0.0.20", out4, true},
      {"remoteAddr = 10.0.0.20", out4, true},
      {"remoteAddr != 10.0.0.20", out4, false},
      {"remoteAddr < 10.0.0.21", out4, true},
      {"remoteAddr < 10.0.0.20", out4, false},
      {"remoteAddr <= 10.0.0.20", out4, true},
      {"remoteAddr > 10.0.0.19", out4, true},
      {"remoteAddr >= 10.0.0.21", out4, false},
      {"localAddr == 10.0.0.1", out4, true},
      {"remoteAddr == 2001:db8::20", out6, true},
      {"remoteAddr > 2001:db8::1f && remoteAddr < 2001:db8::21", out6, true},
      {"remoteAddr == 2001:DB8:0:0:0:0:0:20", out6, true},
      // Families never meet inside a range: IPv4 sorts as ::ffff:a.b.c.d.
      {"remoteAddr == 10.0.0.20", out6, false},
      {"remoteAddr != 10.0.0.20", out6, true},
      {"remoteAddr > 10.0.0.20", out6, true},
      {"remoteAddr < fe80::", out4, true},
      {"remoteAddr == ::ffff:10.0.0.20", out4, true},
      {"remotePort == 443 && localPort == 5000", out4, true},
      {"remotePort == 0x1bb", out4, true},
      {"remotePort > 443", out4, false},
      {"localPort >= 5000", out6, true},
  };
  // Each case is parsed on its own and the text is printed on failure; the shared fields are only
  // read.
  for (const auto& c : cases) EXPECT_EQ(Matches(c.text, c.fields), c.expected) << c.text;
}

TEST(DivertFilter, FlowRecords) {
  // 192.168.1.10:50000 -> 93.184.216.34:443 and the same over IPv6, in record word order.
  WINDIVERT_ADDRESS v4{};
  // A flow record is hand-built with the address words least significant first. Word 1 set to
  // 0xFFFF together with word 0 holding the IPv4 address gives the IPv4-mapped form.
  v4.Layer = WINDIVERT_LAYER_FLOW;
  v4.Outbound = 1;
  v4.Flow.DataTuple.LocalAddr[0] = 0xC0A8010A;
  v4.Flow.DataTuple.LocalAddr[1] = 0xFFFF;
  v4.Flow.DataTuple.RemoteAddr[0] = 0x5DB8D822;
  v4.Flow.DataTuple.RemoteAddr[1] = 0xFFFF;
  v4.Flow.DataTuple.LocalPort = 50000;
  v4.Flow.DataTuple.RemotePort = 443;
  v4.Flow.DataTuple.Protocol = 6;
  // Copies of the record differ from v4 in one place each: lan changes the remote address, and v6
  // changes the family, the remote address and the protocol.
  WINDIVERT_ADDRESS lan = v4;
  lan.Flow.DataTuple.RemoteAddr[0] = 0xC0A80114; // 192.168.1.20
  WINDIVERT_ADDRESS v6 = v4;
  v6.IPv6 = 1;
  // Word 3 holds the top bits (fe80) and word 0 the bottom bits (2), matching the record's word
  // order.
  const UINT32 fe80[4] = {0x00000002, 0x00000000, 0x00000000, 0xFE800000}; // fe80::2, most significant last
  std::copy(fe80, fe80 + 4, v6.Flow.DataTuple.RemoteAddr);
  v6.Flow.DataTuple.Protocol = 17;

  const std::string base = EngineBaseFilter(true);
  EXPECT_TRUE(Matches(base, TFilterFields::FromFlow(v4), WINDIVERT_LAYER_FLOW));
  EXPECT_FALSE(Matches(base, TFilterFields::FromFlow(lan), WINDIVERT_LAYER_FLOW));
  EXPECT_FALSE(Matches(base, TFilterFields::FromFlow(v6), WINDIVERT_LAYER_FLOW));
  // The IPv6 copy kept remote port 443 from v4, and its protocol 17 makes "udp" true.
  EXPECT_TRUE(Matches("udp && remoteAddr == fe80::2 && remotePort == 443", TFilterFields::FromFlow(v6),
                      WINDIVERT_LAYER_FLOW));
  EXPECT_TRUE(Matches("remoteAddr == 93.184.216.34 && localAddr == 192.168.1.10", TFilterFields::FromFlow(v4),
                      WINDIVERT_LAYER_FLOW));
}

// Positions count from 1 and point at the offending character. The end of the text is one past its
// length: "tcp &&" has 6 characters and gives position 7.
TEST(DivertFilter, UnparsableTextsAreRefusedWithAPosition) {
  struct Case {
    const char* text;
    WINDIVERT_LAYER layer;
    std::size_t position;
    const char* message;
  };
  const Case cases[] = {
      {"", WINDIVERT_LAYER_NETWORK, 1, "expected a filter term, found the end of the filter"},
      {"tcp &&", WINDIVERT_LAYER_NETWORK, 7, "expected a filter term, found the end of the filter"},
      {"(tcp || udp", WINDIVERT_LAYER_NETWORK, 12, "expected ')'"},
      {"tcp)", WINDIVERT_LAYER_NETWORK, 4, "unexpected ')'"},
      {"tcp udp", WINDIVERT_LAYER_NETWORK, 5, "unexpected 'u'"},
      {"tcp & udp", WINDIVERT_LAYER_NETWORK, 5, "unexpected '&'"},
      {"foo", WINDIVERT_LAYER_NETWORK, 1, "unknown field 'foo'"},
      {"tcp.DstPort == 80", WINDIVERT_LAYER_NETWORK, 1, "unknown field 'tcp.DstPort'"},
      {"remoteAddr 1.2.3.4", WINDIVERT_LAYER_NETWORK, 12, "expected a comparison operator after 'remoteAddr'"},
      {"remoteAddr <", WINDIVERT_LAYER_NETWORK, 13, "expected an address after the operator"},
      {"remoteAddr < 1.2.3", WINDIVERT_LAYER_NETWORK, 14, "'1.2.3' is not a valid address"},
      {"remoteAddr < 1.2.3.256", WINDIVERT_LAYER_NETWORK, 14, "'1.2.3.256' is not a valid address"},
      {"remoteAddr < fe80:::1", WINDIVERT_LAYER_NETWORK, 14, "'fe80:::1' is not a valid address"},
      {"remoteAddr < 1.2.3.4x", WINDIVERT_LAYER_NETWORK, 21, "unexpected 'x'"},
      {"remotePort == 65536", WINDIVERT_LAYER_NETWORK, 15, "port number out of range"},
      {"remotePort == http", WINDIVERT_LAYER_NETWORK, 15, "expected a port number after the operator"},
      {"!= tcp", WINDIVERT_LAYER_NETWORK, 1, "expected a filter term, found '!'"},
      {"!impostor && tcp", WINDIVERT_LAYER_FLOW, 2, "field 'impostor' is not valid for the FLOW layer"},
  };
  for (const auto& c : cases) {
    TFilterError error;
    // Parse returns an empty pointer on failure and fills both message and position.
    EXPECT_FALSE(TDivertFilter::Parse(c.text, c.layer, &error)) << c.text;
    EXPECT_EQ(error.Message, c.message) << c.text;
    EXPECT_EQ(error.Position, c.position) << c.text;
  }
  TFilterError error;
  EXPECT_FALSE(TDivertFilter::Parse("(tcp", WINDIVERT_LAYER_NETWORK, &error));
  // ToString puts the 1-based position and the message together; "(tcp" runs out at position 5.
  EXPECT_EQ(error.ToString(), "Filter error at position 5: expected ')'");
}

TEST(DivertFilter, NestingIsBoundedButLongChainsAreFine) {
  // Nesting is limited to 64 levels: 65 levels are refused with a message, and exactly 64 are
  // accepted further down.
  const std::string deep = std::string(65, '(') + "tcp" + std::string(65, ')');
  TFilterError error;
  EXPECT_FALSE(TDivertFilter::Parse(deep, WINDIVERT_LAYER_NETWORK, &error));
  EXPECT_EQ(error.Message, "filter nests too deeply");
  // A long run of '!' is also refused, which bounds how deep the nesting of negations can go.
  EXPECT_FALSE(TDivertFilter::Parse(std::string(100000, '!') + "tcp", WINDIVERT_LAYER_NETWORK));
  EXPECT_TRUE(TDivertFilter::Parse(std::string(64, '(') + "tcp" + std::string(64, ')'), WINDIVERT_LAYER_NETWORK));

  // Thousands of ranges are one flat chain: no deep recursion when matching.
  std::string chain = "tcp";
  // Twenty thousand clauses joined by && parse and match as one flat chain rather than as nested
  // operators.
  for (int i = 0; i < 20000; ++i) chain += " && (remoteAddr < 10.0.0.0 || remoteAddr > 10.0.0.255)";
  const TDivertFilterPtr filter = TDivertFilter::Parse(chain, WINDIVERT_LAYER_NETWORK);
  ASSERT_TRUE(filter);
  EXPECT_TRUE(filter->Match(Talk("1.1.1.1", "8.8.8.8", true)));
  EXPECT_FALSE(filter->Match(Talk("1.1.1.1", "10.0.0.7", true)));
}
