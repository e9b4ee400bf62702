// The shaping queue's parts that need no privileges: checksums of re-sent packets, the
// held set that decides batch verdicts, and the LAN ranges taken from a filter text.

#include "Platform/Linux/Divert/Queue/HeldSet.h"
#include "Platform/Linux/Divert/Queue/PacketChecksum.h"
#include "Platform/Linux/Divert/Queue/QueueRules.h"
#include "Platform/Sim/PacketBuilder.h"

#include <gtest/gtest.h>

namespace {

using namespace Platform::Divert::Linux;
using Platform::Sim::BuildTcpPacket;
using Platform::Sim::BuildUdpPacket;
using Platform::Sim::VerifyChecksums;

// ---------------------------------------------------------------------------------------
// Checksums

struct TChecksumCase {
  // Name becomes the test's name suffix through the instantiation's name generator; Tcp picks a
  // TCP packet to port 443, otherwise a UDP one to port 53.
  const char* Name;
  bool Tcp;
  const char* Src;
  const char* Dst;
  // The payload byte count: 333 gives an odd length, which the one's complement sum must pad, and
  // 0 gives a bare UDP header.
  std::size_t Payload;
};

class PacketChecksumTest : public ::testing::TestWithParam<TChecksumCase> {};

// Builds a valid packet, breaks its checksums, lets FillChecksums repair them, then confirms the
// repair with both ChecksumsValid and the builder's own VerifyChecksums.
TEST_P(PacketChecksumTest, FillsWhatWasBrokenAndChecksAgreeWithTheBuilder) {
  const TChecksumCase& c = GetParam();
  std::vector<std::uint8_t> packet =
      c.Tcp ? BuildTcpPacket(c.Src, 40000, c.Dst, 443, c.Payload) : BuildUdpPacket(c.Src, 40000, c.Dst, 53, c.Payload);
  const auto length = static_cast<std::uint32_t>(packet.size());
  ASSERT_TRUE(ChecksumsValid(packet.data(), length));

  // Break the transport checksum and (IPv4) the header checksum, as a partial-checksum
  // packet from the stack would come.
  const bool ipv6 = (packet[0] >> 4) == 6;
  // The offsets assume a 20-byte IPv4 header and a 40-byte IPv6 header with no extensions. The TCP
  // checksum is 16 bytes into its header and UDP's is 6, so Tcp4 flips byte 36 and Udp6Empty flips
  // byte 46; byte 10 is the IPv4 header checksum.
  const std::size_t transport = ipv6 ? 40 : 20;
  packet[transport + (c.Tcp ? 16 : 6)] ^= 0x5A;
  if (!ipv6) packet[10] ^= 0x33;
  EXPECT_FALSE(ChecksumsValid(packet.data(), length));

  ASSERT_TRUE(FillChecksums(packet.data(), length));
  EXPECT_TRUE(ChecksumsValid(packet.data(), length));
  const auto verified = VerifyChecksums(packet);
  // IPv6 has no header checksum, so the builder's IP check is expected to be true only for IPv4.
  EXPECT_EQ(verified.IP, !ipv6);
  EXPECT_TRUE(c.Tcp ? verified.TCP : verified.UDP);
}

INSTANTIATE_TEST_SUITE_P(Packets, PacketChecksumTest,
                         ::testing::Values(TChecksumCase{"Tcp4", true, "10.1.0.1", "10.1.0.2", 1000},
                                           TChecksumCase{"Tcp4OddLength", true, "10.1.0.1", "10.1.0.2", 333},
                                           TChecksumCase{"Udp4", false, "192.168.7.9", "8.8.8.8", 17},
                                           TChecksumCase{"Tcp6", true, "fd00::1", "fd00::2", 1400},
                                           TChecksumCase{"Udp6Empty", false, "fe80::1", "ff02::fb", 0}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(PacketChecksum, RejectsWhatIsNoWholePacket) {
  std::vector<std::uint8_t> packet = BuildTcpPacket("10.1.0.1", 1, "10.1.0.2", 2, 100);
  // 30 bytes ends 10 bytes into the TCP header, short of its 20-byte minimum, so nothing may be
  // filled.
  EXPECT_FALSE(FillChecksums(packet.data(), 30)); // cut inside the TCP header
  std::vector<std::uint8_t> junk(60, 0x11);
  // Every byte is 0x11, so the version nibble is 1, neither 4 nor 6.
  EXPECT_FALSE(FillChecksums(junk.data(), static_cast<std::uint32_t>(junk.size())));
}

// ---------------------------------------------------------------------------------------
// Held set

TEST(HeldSet, SettlesEachIdOnce) {
  THeldSet held;
  std::vector<std::uint32_t> missing, expired;
  // Add's second argument says whether the id is held; id 3 passes at once, which leaves four
  // held.
  for (std::uint32_t id = 1; id <= 5; ++id) held.Add(id, id != 3, missing, expired);
  EXPECT_TRUE(missing.empty());
  EXPECT_EQ(held.Count(), 4u);
  EXPECT_FALSE(held.Settle(3)); // passed at once, never held
  // Settle is true only the first time for a held id. Unknown and already settled ids give false
  // and leave the count alone.
  EXPECT_TRUE(held.Settle(4));
  EXPECT_FALSE(held.Settle(4));
  EXPECT_FALSE(held.Settle(99));
  EXPECT_EQ(held.Count(), 3u);
}

// BeforeAllHeld(n) is true only while no id up to n is still unsettled. A settled id above a held
// one, like 13 above 12, does not count.
TEST(HeldSet, BatchVerdictIsSafeOnlyBelowTheOldestHeld) {
  THeldSet held;
  std::vector<std::uint32_t> missing, expired;
  for (std::uint32_t id = 10; id < 20; ++id) held.Add(id, true, missing, expired);
  held.Settle(10);
  held.Settle(11);
  EXPECT_TRUE(held.BeforeAllHeld(11));
  EXPECT_FALSE(held.BeforeAllHeld(12)); // 12 is still held
  held.Settle(13);                      // settled, but 12 below it is not
  EXPECT_FALSE(held.BeforeAllHeld(13));
  held.Settle(12);
  EXPECT_TRUE(held.BeforeAllHeld(13));
  EXPECT_FALSE(held.BeforeAllHeld(14));
}

TEST(HeldSet, ReportsIdsThatNeverArrived) {
  THeldSet held;
  std::vector<std::uint32_t> missing, expired;
  held.Add(1, true, missing, expired);
  held.Add(5, true, missing, expired);
  // Adding 5 right after 1 reports the gap 2, 3, 4 as missing, and those ids are never held.
  EXPECT_EQ(missing, (std::vector<std::uint32_t>{2, 3, 4}));
  EXPECT_FALSE(held.Held(3));
  EXPECT_TRUE(held.Held(5));
}

TEST(HeldSet, WorksAcrossTheWrapOfIds) {
  THeldSet held;
  std::vector<std::uint32_t> missing, expired;
  // The loop runs 0xFFFFFFFE, 0xFFFFFFFF, 0, 1, 2: five ids. The order must treat 0xFFFFFFFF as
  // below 0 across the wrap.
  for (std::uint32_t id = 0xFFFFFFFEu; id != 3; ++id) held.Add(id, true, missing, expired);
  EXPECT_TRUE(missing.empty());
  EXPECT_EQ(held.Count(), 5u);
  EXPECT_TRUE(held.Settle(0xFFFFFFFEu));
  EXPECT_TRUE(held.Settle(0xFFFFFFFFu));
  EXPECT_TRUE(held.BeforeAllHeld(0xFFFFFFFFu));
  EXPECT_FALSE(held.BeforeAllHeld(0));
  // SettleAll returns the ids still held, in id order, and empties the set.
  EXPECT_EQ(held.SettleAll(), (std::vector<std::uint32_t>{0, 1, 2}));
  EXPECT_EQ(held.Count(), 0u);
}

TEST(HeldSet, AnOldHeldPacketDoesNotBlockBatchesForever) {
  // A packet held while a whole window of later ones passes is let go (it needs a verdict
  // now), so the window stays bounded.
  THeldSet held(1000);
  std::vector<std::uint32_t> missing, expired;
  held.Add(1, true, missing, expired);
  for (std::uint32_t id = 2; id < 2 + 1000; ++id) held.Add(id, false, missing, expired);
  EXPECT_EQ(expired, (std::vector<std::uint32_t>{1}));
  EXPECT_EQ(held.Count(), 0u);
}

// ---------------------------------------------------------------------------------------
// LAN ranges of a filter

struct TRangeCase {
  const char* Name;
  const char* Filter;
  // Per the values below, each expected range is an IPv6 flag, then the low and the high address
  // text, in the order the clauses appear in the filter.
  std::vector<TAddrRange> Expected;
};

class LanRangesTest : public ::testing::TestWithParam<TRangeCase> {};

// Only an && operand at the top level of the form (remoteAddr < low || remoteAddr > high) yields a
// range. Both bounds must be of one family with low not above high. The cases show that a
// top-level ||, a negation, mixed families, reversed bounds, trailing words or another field yield
// none, while letter case, missing blanks and the word "and" are accepted.
TEST_P(LanRangesTest, TakesTopLevelRangeClausesOnly) { EXPECT_EQ(LanRangesOf(GetParam().Filter), GetParam().Expected); }

INSTANTIATE_TEST_SUITE_P(
    Filters, LanRangesTest,
    ::testing::Values(
        TRangeCase{"None", "!impostor && !loopback && (tcp || udp)", {}},
        TRangeCase{"EngineForm",
                   "!impostor && !loopback && (tcp || udp) && (remoteAddr < 224.0.0.0 || remoteAddr > 224.0.0.255) && "
                   "(remoteAddr < fe80:: || remoteAddr > febf:ffff:ffff:ffff:ffff:ffff:ffff:ffff)",
                   {{false, "224.0.0.0", "224.0.0.255"}, {true, "fe80::", "febf:ffff:ffff:ffff:ffff:ffff:ffff:ffff"}}},
        TRangeCase{"TopLevelOr", "tcp || (remoteAddr < 10.0.0.0 || remoteAddr > 10.255.255.255)", {}},
        TRangeCase{"Negated", "tcp && !(remoteAddr < 10.0.0.0 || remoteAddr > 10.255.255.255)", {}},
        TRangeCase{"MixedFamilies", "tcp && (remoteAddr < 10.0.0.0 || remoteAddr > ::1)", {}},
        TRangeCase{"Reversed", "tcp && (remoteAddr < 10.0.0.9 || remoteAddr > 10.0.0.1)", {}},
        TRangeCase{"BlanksAndLetterCase", "tcp && ( REMOTEADDR<198.51.100.0||remoteaddr >198.51.100.255 )",
                   {{false, "198.51.100.0", "198.51.100.255"}}},
        TRangeCase{"TrailingWords", "tcp && (remoteAddr < 198.51.100.0 || remoteAddr > 198.51.100.255 x)", {}},
        TRangeCase{"OtherField", "tcp && (localAddr < 198.51.100.0 || remoteAddr > 198.51.100.255)", {}},
        TRangeCase{"WordOperators", "tcp and (remoteAddr < 10.0.0.0 || remoteAddr > 10.0.0.255) and udp",
                   {{false, "10.0.0.0", "10.0.0.255"}}}),
    [](const auto& info) { return std::string(info.param.Name); });

} // namespace
