// WinDivertHelperParsePacket over real frames, batches, and bytes that lie: every input
// is copied into a heap block of exactly its size so that ASan catches a read past it.

#include "Platform/Divert/Divert.h"
#include "Platform/Sim/PacketBuilder.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <array>
#include <cstring>
#include <memory>
#include <random>

using namespace Platform::Divert;
using Platform::Sim::BuildPacket;
using Platform::Sim::TPacketDesc;

namespace {

// The bytes in their own allocation, nothing readable behind them.
struct TExactBuffer {
  // Allocates exactly length bytes, so ASan flags any read past them. A zero length still gets a
  // one-byte block, but Length stays 0. Passing a length shorter than the vector copies only a
  // prefix, which is how truncated packets are built.
  explicit TExactBuffer(const std::vector<std::uint8_t>& bytes, std::size_t length)
      : Data(new std::uint8_t[length == 0 ? 1 : length]), Length(static_cast<UINT>(length)) {
    if (length > 0) std::memcpy(Data.get(), bytes.data(), length);
  }
  explicit TExactBuffer(const std::vector<std::uint8_t>& bytes) : TExactBuffer(bytes, bytes.size()) {}
  std::unique_ptr<std::uint8_t[]> Data;
  UINT Length;
};

// Defaults of 0xEE and 0xEEEE differ from any value the parser is expected to write, so a test can
// see whether a field was overwritten. The truncation test relies on failure resetting the lengths
// to 0.
struct TResult {
  bool Ok = false;
  PWINDIVERT_IPHDR Ip = nullptr;
  PWINDIVERT_IPV6HDR Ip6 = nullptr;
  UINT8 Protocol = 0xEE;
  PWINDIVERT_ICMPHDR Icmp = nullptr;
  PWINDIVERT_ICMPV6HDR Icmp6 = nullptr;
  PWINDIVERT_TCPHDR Tcp = nullptr;
  PWINDIVERT_UDPHDR Udp = nullptr;
  void* Data = nullptr;
  UINT DataLen = 0xEEEE;
  void* Next = nullptr;
  UINT NextLen = 0xEEEE;
};

// Asks the parser for every output at once, so each test sees all pointers and lengths from one
// call.
TResult Parse(const void* packet, UINT length) {
  TResult r;
  r.Ok = WinDivertHelperParsePacket(packet, length, &r.Ip, &r.Ip6, &r.Protocol, &r.Icmp, &r.Icmp6, &r.Tcp, &r.Udp,
                                    &r.Data, &r.DataLen, &r.Next, &r.NextLen);
  return r;
}

// Returns -1 for a null pointer, which matches the -1 ("none") used in the case tables.
std::ptrdiff_t Offset(const void* p, const TExactBuffer& buffer) {
  return p ? static_cast<const std::uint8_t*>(p) - buffer.Data.get() : -1;
}

// All packets share ports 40000 to 443 and a payload of 0xAB bytes, so only family, protocol and
// size vary between them.
TPacketDesc Desc(const char* src, const char* dst, std::uint8_t protocol, std::size_t payload) {
  TPacketDesc desc;
  desc.Src = Common::TIPAddr::Create(src);
  desc.Dst = Common::TIPAddr::Create(dst);
  desc.SrcPort = 40000;
  desc.DstPort = 443;
  desc.Protocol = protocol;
  desc.Payload.assign(payload, 0xAB);
  return desc;
}

} // namespace

TEST(DivertPacketParser, LocatesHeadersAndPayload) {
  struct Case {
    const char* name;
    TPacketDesc desc;
    std::ptrdiff_t transport; // offset of the TCP/UDP/ICMP header, -1 none
    std::ptrdiff_t data;      // offset of the payload, -1 none
    UINT dataLen;
  };
  // With options the IPv4 header is 20 + 2×4 = 28 bytes and the TCP header 20 + 3×4 = 32, so the
  // payload starts at 28 + 32 = 60.
  auto withOptions = Desc("10.0.0.1", "10.0.0.2", 6, 10);
  withOptions.IPv4OptionWords = 2;
  withOptions.TcpOptionWords = 3;
  auto ext = Desc("2001:db8::1", "2001:db8::2", 17, 5);
  ext.IPv6ExtHeaders = {0, 43, 60, 51};
  auto icmp = Desc("10.0.0.1", "10.0.0.2", 1, 12);
  auto icmp6 = Desc("2001:db8::1", "2001:db8::2", 58, 12);
  auto gre = Desc("10.0.0.1", "10.0.0.2", 47, 7);
  auto noNext = Desc("2001:db8::1", "2001:db8::2", 59, 3);
  auto firstFragment = Desc("10.0.0.1", "10.0.0.2", 6, 100);
  // MoreFragments with offset 0 is a first fragment, which still carries its TCP header and parses
  // like a whole packet.
  firstFragment.MoreFragments = true;
  auto laterFragment = Desc("10.0.0.1", "10.0.0.2", 6, 100);
  // A non-zero fragment offset means no transport header. The data is everything after the IP
  // header: the 20 TCP bytes plus 100 payload bytes give 120.
  laterFragment.FragmentOffset = 185;
  auto laterFragment6 = Desc("2001:db8::1", "2001:db8::2", 17, 100);
  laterFragment6.IPv6ExtHeaders = {44};
  // After the 40-byte IPv6 header and the 8-byte fragment header the data starts at 48: 8 UDP
  // bytes plus 100 payload bytes give 108.
  laterFragment6.FragmentOffset = 10;

  // Offsets follow from the header sizes. IPv4 TCP is 20 + 20 = 40, IPv4 UDP is 20 + 8 = 28, and
  // the IPv6 extension chain puts 36 bytes between the fixed header and UDP at 76. ICMP data is 12
  // - 8 = 4 bytes.
  const Case cases[] = {
      {"IPv4 TCP", Desc("10.0.0.1", "10.0.0.2", 6, 100), 20, 40, 100},
      {"IPv4 UDP", Desc("10.0.0.1", "10.0.0.2", 17, 100), 20, 28, 100},
      {"IPv4 TCP, no payload", Desc("10.0.0.1", "10.0.0.2", 6, 0), 20, -1, 0},
      {"IPv4 and TCP options", withOptions, 28, 60, 10},
      {"IPv6 TCP", Desc("2001:db8::1", "2001:db8::2", 6, 100), 40, 60, 100},
      {"IPv6 UDP", Desc("2001:db8::1", "2001:db8::2", 17, 1), 40, 48, 1},
      {"IPv6 extension headers", ext, 76, 84, 5},
      {"ICMP", icmp, 20, 28, 4}, // the builder writes the 8-byte ICMP header as payload
      {"ICMPv6", icmp6, 40, 48, 4},
      {"unknown protocol", gre, -1, 20, 7},
      {"IPv6 no next header", noNext, -1, 40, 3},
      {"first IPv4 fragment", firstFragment, 20, 40, 100},
      {"later IPv4 fragment", laterFragment, -1, 20, 120},
      {"later IPv6 fragment", laterFragment6, -1, 48, 108},
  };
  for (const auto& c : cases) {
    const TExactBuffer buffer(BuildPacket(c.desc));
    const TResult r = Parse(buffer.Data.get(), buffer.Length);
    ASSERT_TRUE(r.Ok) << c.name;
    // Exactly one of the two IP header pointers is set, and it points at byte 0.
    const bool ipv6 = c.desc.Src.Ver == Common::atIPv6;
    EXPECT_EQ(Offset(ipv6 ? static_cast<void*>(r.Ip6) : static_cast<void*>(r.Ip), buffer), 0) << c.name;
    EXPECT_EQ(ipv6 ? static_cast<void*>(r.Ip) : static_cast<void*>(r.Ip6), nullptr) << c.name;
    EXPECT_EQ(r.Protocol, c.desc.Protocol) << c.name;
    // Takes whichever transport pointer was set. When none was, this is the null Icmp6 pointer,
    // and Offset turns it into -1.
    const void* transport = r.Tcp ? static_cast<void*>(r.Tcp)
                            : r.Udp ? static_cast<void*>(r.Udp)
                            : r.Icmp ? static_cast<void*>(r.Icmp)
                                     : static_cast<void*>(r.Icmp6);
    EXPECT_EQ(Offset(transport, buffer), c.transport) << c.name;
    // Only the pointer for the packet's own protocol is set, and none at all when no transport
    // header is expected, as for later fragments and unknown protocols.
    EXPECT_EQ(r.Tcp != nullptr, c.transport >= 0 && c.desc.Protocol == 6) << c.name;
    EXPECT_EQ(r.Udp != nullptr, c.transport >= 0 && c.desc.Protocol == 17) << c.name;
    EXPECT_EQ(r.Icmp != nullptr, c.transport >= 0 && c.desc.Protocol == 1) << c.name;
    EXPECT_EQ(r.Icmp6 != nullptr, c.transport >= 0 && c.desc.Protocol == 58) << c.name;
    EXPECT_EQ(Offset(r.Data, buffer), c.data) << c.name;
    EXPECT_EQ(r.DataLen, c.dataLen) << c.name;
    // A buffer holding one packet leaves nothing after it: Next is null and NextLen is 0.
    EXPECT_EQ(r.Next, nullptr) << c.name;
    EXPECT_EQ(r.NextLen, 0u) << c.name;
  }
}

TEST(DivertPacketParser, PortsAndAddressesReadInNetworkOrder) {
  const TExactBuffer buffer(Platform::Sim::BuildUdpPacket("192.0.2.1", 5353, "198.51.100.7", 53, 4));
  const TResult r = Parse(buffer.Data.get(), buffer.Length);
  ASSERT_TRUE(r.Ok);
  EXPECT_EQ(ntohs(r.Udp->SrcPort), 5353);
  EXPECT_EQ(ntohs(r.Udp->DstPort), 53);
  EXPECT_EQ(ntohl(r.Ip->DstAddr), 0xC6336407u);
  // The total length is 20 IP bytes + 8 UDP bytes + 4 payload bytes = 32.
  EXPECT_EQ(ntohs(r.Ip->Length), 32);
}

TEST(DivertPacketParser, WalksABatchPacketByPacket) {
  // The first packet's odd length puts the next headers at odd addresses; reading their
  // fields through the header pointers must still be fine (UBSan checks alignment).
  const std::vector<std::vector<std::uint8_t>> packets = {
      Platform::Sim::BuildTcpPacket("10.0.0.3", 1, "10.0.0.4", 2, 17),
      Platform::Sim::BuildUdpPacket("2001:db8::1", 3, "2001:db8::2", 4, 0),
      Platform::Sim::BuildTcpPacket("10.0.0.1", 5, "10.0.0.2", 6, 1460),
  };
  std::vector<std::uint8_t> batch;
  // The three packets are concatenated with no padding, so the second starts right after the
  // first's odd length.
  for (const auto& p : packets) batch.insert(batch.end(), p.begin(), p.end());
  const TExactBuffer buffer(batch);

  const void* current = buffer.Data.get();
  UINT remaining = buffer.Length;
  std::size_t index = 0;
  // Parsing continues from Next until it is null, as the engine walks a received batch.
  while (current != nullptr) {
    // Stops the test before it parses beyond the three packets that were built.
    ASSERT_LT(index, packets.size());
    const TResult r = Parse(current, remaining);
    ASSERT_TRUE(r.Ok) << index;
    // The engine's rule: this packet's length is the remaining length before minus after.
    EXPECT_EQ(remaining - r.NextLen, packets[index].size()) << index;
    EXPECT_EQ(std::memcmp(current, packets[index].data(), packets[index].size()), 0) << index;
    const UINT16 srcPort = r.Tcp ? r.Tcp->SrcPort : r.Udp->SrcPort;
    // The builders used source ports 1, 3 and 5, which is 2×index + 1.
    EXPECT_EQ(ntohs(srcPort), 2 * index + 1);
    if (r.Tcp) {
      const UINT32 seq = r.Tcp->SeqNum; // by value: gtest would bind a reference to the field
      // The TCP packets were built with sequence number 1, which the header holds in network
      // order.
      EXPECT_EQ(seq, htonl(1));
    }
    current = r.Next;
    remaining = r.NextLen;
    ++index;
  }
  EXPECT_EQ(index, packets.size());
  // After the last packet nothing remains, so both Next and the running length reach zero
  // together.
  EXPECT_EQ(remaining, 0u);
}

TEST(DivertPacketParser, EveryTruncationIsRejected) {
  std::vector<TPacketDesc> descs = {Desc("10.0.0.1", "10.0.0.2", 6, 30), Desc("10.0.0.1", "10.0.0.2", 17, 30),
                                    Desc("2001:db8::1", "2001:db8::2", 6, 30)};
  descs.push_back(Desc("2001:db8::1", "2001:db8::2", 17, 3));
  descs.back().IPv6ExtHeaders = {0, 44, 43, 60, 51};
  descs.push_back(Desc("10.0.0.1", "10.0.0.2", 1, 0));
  for (const auto& desc : descs) {
    const auto bytes = BuildPacket(desc);
    // Every strict prefix of each packet is tried, from zero bytes up to one short of the full
    // length.
    for (std::size_t length = 0; length < bytes.size(); ++length) {
      const TExactBuffer buffer(bytes, length);
      // A zero-length input is passed as a null pointer, which the parser must also reject.
      const TResult r = Parse(length == 0 ? nullptr : buffer.Data.get(), buffer.Length);
      EXPECT_FALSE(r.Ok) << length;
      // A rejected packet must leave no pointer set and both lengths at 0, replacing the
      // sentinels.
      EXPECT_EQ(r.Ip, nullptr);
      EXPECT_EQ(r.Ip6, nullptr);
      EXPECT_EQ(r.Tcp, nullptr);
      EXPECT_EQ(r.Data, nullptr);
      EXPECT_EQ(r.Next, nullptr);
      EXPECT_EQ(r.DataLen, 0u);
      EXPECT_EQ(r.NextLen, 0u);
    }
  }
}

TEST(DivertPacketParser, LyingHeadersAreRejected) {
  struct Case {
    const char* name;
    TPacketDesc desc;
    std::size_t offset; // byte to overwrite
    std::uint8_t value;
  };
  // With no payload the IPv4 TCP packet is 40 bytes: 20 IP header plus 20 TCP header.
  auto tcp4 = Desc("10.0.0.1", "10.0.0.2", 6, 0);
  auto udp4 = Desc("10.0.0.1", "10.0.0.2", 17, 0);
  auto tcp6 = Desc("2001:db8::1", "2001:db8::2", 6, 0);
  auto ext6 = Desc("2001:db8::1", "2001:db8::2", 17, 0);
  // A single extension header between the fixed header and UDP, so byte 41 is that header's length
  // field.
  ext6.IPv6ExtHeaders = {0};
  // Byte 0 holds version and header length: 0x44 means 16 bytes, below the 20 minimum, and 0x4F
  // means 60 bytes, beyond the 40 present. Byte 3 is the low byte of the total length. Byte 32 (20
  // + 12) is the TCP data offset: 0x40 is 16 bytes, and 0x60 is 24 bytes against 20 present.
  const Case cases[] = {
      {"version 5", tcp4, 0, 0x55},
      {"version 0", tcp4, 0, 0x05},
      {"IPv4 header length 4 words", tcp4, 0, 0x44},
      {"IPv4 header longer than the packet", tcp4, 0, 0x4F},
      {"IPv4 total length shorter than its header", tcp4, 3, 16},
      {"IPv4 total length longer than the bytes", tcp4, 3, 41},
      {"TCP data offset below 5 words", tcp4, 32, 0x40},
      {"TCP data offset beyond the packet", tcp4, 32, 0x60},
      {"UDP header cut by the total length", udp4, 3, 24},
      {"IPv6 payload length beyond the bytes", tcp6, 5, 21},
      {"IPv6 says TCP but only 8 bytes follow", tcp6, 5, 8},
      {"IPv6 extension header longer than the packet", ext6, 41, 2},
  };
  for (const auto& c : cases) {
    auto bytes = BuildPacket(c.desc);
    ASSERT_LT(c.offset, bytes.size()) << c.name;
    bytes[c.offset] = c.value;
    const TExactBuffer buffer(bytes);
    EXPECT_FALSE(Parse(buffer.Data.get(), buffer.Length).Ok) << c.name;
  }
}

TEST(DivertPacketParser, RandomBytesNeverReadOutside) {
  // A fixed seed makes every run see the same 20,000 inputs, so a failure can be reproduced.
  std::mt19937 random(12345);
  std::size_t accepted = 0;
  for (int i = 0; i < 20000; ++i) {
    std::vector<std::uint8_t> bytes(random() % 120);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
    // Most inputs look like IP packets, so the deeper parsing paths get exercised.
    if (!bytes.empty()) bytes[0] = static_cast<std::uint8_t>((i % 2 ? 0x60 : 0x45) | (bytes[0] & (i % 2 ? 0x0F : 0)));
    // Odd rounds set the IPv6 next-header byte to TCP, UDP, or one of the extension headers the
    // parser walks.
    if (bytes.size() > 6 && i % 2) bytes[6] = std::array<std::uint8_t, 6>{0, 6, 17, 43, 44, 60}[random() % 6];
    if (bytes.size() > 4 && i % 2 == 0) {
      bytes[2] = 0;
      // Even rounds set the IPv4 total length to a value between 0 and the real size, so it is
      // often shorter than the bytes present.
      bytes[3] = static_cast<std::uint8_t>(random() % (bytes.size() + 1));
    }
    const TExactBuffer buffer(bytes);
    const TResult r = Parse(bytes.empty() ? nullptr : buffer.Data.get(), buffer.Length);
    if (!r.Ok) continue;
    ++accepted;
    const std::uint8_t* begin = buffer.Data.get();
    const std::uint8_t* end = begin + buffer.Length;
    // For any accepted input the payload must lie inside the block, and whatever follows must end
    // exactly at its end.
    if (r.Data) {
      EXPECT_GE(static_cast<const std::uint8_t*>(r.Data), begin);
      EXPECT_LE(static_cast<const std::uint8_t*>(r.Data) + r.DataLen, end);
    }
    if (r.Next) {
      EXPECT_EQ(static_cast<const std::uint8_t*>(r.Next) + r.NextLen, end);
    }
  }
  // Requires enough accepted inputs that the bounds checks above actually ran.
  EXPECT_GT(accepted, 100u);
}
