/*
 * Tests the IP address helpers in Common. TryStrToIn6Addr, StrToIn6Addr, IsValidIPv6 and
 * TIPAddr::Create must agree on which IPv6 texts parse and on their eight 16-bit groups. Dotted
 * text goes through inet_addr rules, and TIPAddr keeps either version in one 16-byte V6Addr tagged
 * by Ver. The tests also cover text output with zero-run compression, big-endian ordering for
 * ranges, the address class predicates, the validators and the short host name. Addresses are
 * built from group arrays so expected values read like the printed form.
 */
#include "Common/IPUtil.h"

#include "Common/Exceptions.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <unistd.h>

#include <array>
#include <ostream>
#include <string>

using namespace Common;

namespace {

using TGroups = std::array<std::uint16_t, 8>;

// Stores each group big-endian, high byte first; group i fills Byte[2i] and Byte[2i+1], so
// {0xfe80, ...} starts with bytes 0xfe, 0x80.
TIn6_addr FromGroups(const TGroups& groups) {
  TIn6_addr a{};
  for (int i = 0; i < 8; ++i) {
    a.Byte[i * 2] = static_cast<std::uint8_t>(groups[i] >> 8);
    a.Byte[i * 2 + 1] = static_cast<std::uint8_t>(groups[i]);
  }
  return a;
}

// Inverse of FromGroups, so parsed addresses compare against the same group tables the cases are
// written in.
TGroups ToGroups(const TIn6_addr& a) {
  TGroups g{};
  for (int i = 0; i < 8; ++i) g[i] = static_cast<std::uint16_t>((a.Byte[i * 2] << 8) | a.Byte[i * 2 + 1]);
  return g;
}

// inet_addr yields the address in network byte order, and that value is passed to the 32-bit
// overload of Create.
TIPAddr V4(const char* text) { return TIPAddr::Create(::inet_addr(text)); }
TIPAddr V6(const TGroups& groups) { return TIPAddr::Create(FromGroups(groups)); }

} // namespace

// ---- IPv6 parser -------------------------------------------------------------------------

struct TV6ParseCase {
  const char* Text;
  TGroups Groups;
};

void PrintTo(const TV6ParseCase& c, std::ostream* os) { *os << c.Text; }

class IPv6Parse : public testing::TestWithParam<TV6ParseCase> {};

TEST_P(IPv6Parse, GroupsAndValidity) {
  const auto& c = GetParam();
  TIn6_addr addr;
  std::string error;
  // The error text is streamed only when parsing fails, so a failing case shows why.
  EXPECT_TRUE(TryStrToIn6Addr(c.Text, addr, &error)) << error;
  EXPECT_EQ(ToGroups(addr), c.Groups);
  EXPECT_TRUE(IsValidIPv6(c.Text));
  const TIPAddr ip = TIPAddr::Create(c.Text);
  EXPECT_EQ(ip.Ver, atIPv6);
  EXPECT_EQ(ToGroups(ip.V6Addr), c.Groups);
}

// Groups may carry leading zeros and up to five hex digits while the value fits in 16 bits
// ("0ffff" gives 0xffff); hex letters are accepted in either case.
INSTANTIATE_TEST_SUITE_P(
    Cases, IPv6Parse,
    testing::Values(TV6ParseCase{"::", {0, 0, 0, 0, 0, 0, 0, 0}},
                    TV6ParseCase{"::1", {0, 0, 0, 0, 0, 0, 0, 1}},
                    TV6ParseCase{"1::", {1, 0, 0, 0, 0, 0, 0, 0}},
                    TV6ParseCase{"1::2:3", {1, 0, 0, 0, 0, 0, 2, 3}},
                    TV6ParseCase{"fe80::1", {0xfe80, 0, 0, 0, 0, 0, 0, 1}},
                    TV6ParseCase{"FE80::ABCD:ef01", {0xfe80, 0, 0, 0, 0, 0, 0xabcd, 0xef01}},
                    TV6ParseCase{"1:0:0:1::", {1, 0, 0, 1, 0, 0, 0, 0}},
                    TV6ParseCase{"2001:db8::1:0:0:1", {0x2001, 0xdb8, 0, 0, 1, 0, 0, 1}},
                    TV6ParseCase{"1:2:3:4:5:6:7:8", {1, 2, 3, 4, 5, 6, 7, 8}},
                    TV6ParseCase{"0001:00:0ffff:ffff::", {1, 0, 0xffff, 0xffff, 0, 0, 0, 0}},
                    // Fewer than eight groups and no "::": the rest stays zero.
                    TV6ParseCase{"1:2", {1, 2, 0, 0, 0, 0, 0, 0}}));

struct TV6FailCase {
  const char* Text;
  const char* Message; // nullptr: any message
  TGroups Partial;     // groups set before the failure
};

void PrintTo(const TV6FailCase& c, std::ostream* os) { *os << c.Text; }

class IPv6ParseFailure : public testing::TestWithParam<TV6FailCase> {};

// The three entry points share one parser: IsValidIPv6 says no, StrToIn6Addr throws EConvertError,
// and Create keeps the groups reached before the failure.
TEST_P(IPv6ParseFailure, FailsKeepingPartialGroups) {
  const auto& c = GetParam();
  EXPECT_FALSE(IsValidIPv6(c.Text));
  try {
    StrToIn6Addr(c.Text);
    FAIL() << "no exception for " << c.Text;
  } catch (const EConvertError& e) {
    if (c.Message) {
      EXPECT_STREQ(e.what(), c.Message);
    }
  }
  // Create does not report the failure; the record keeps what was parsed.
  const TIPAddr ip = TIPAddr::Create(c.Text);
  EXPECT_EQ(ip.Ver, atIPv6);
  EXPECT_EQ(ToGroups(ip.V6Addr), c.Partial);
}

// The "7::1:2:zz:4" row keeps its last group 4 but not 1 or 2, so the groups after "::" are filled
// from the right end before "zz" stops the parse.
INSTANTIATE_TEST_SUITE_P(
    Cases, IPv6ParseFailure,
    testing::Values(TV6FailCase{"1:2:3:4:5:6:7:8:9", "Incorrect number of groups", {}},
                    // Nine pieces too, although it names only seven groups.
                    TV6FailCase{"1:2:3:4:5:6:7::", "Incorrect number of groups", {}},
                    TV6FailCase{"::ffff:1.2.3.4", nullptr, {}},
                    TV6FailCase{"1:2:3:x:5", nullptr, {1, 2, 3, 0, 0, 0, 0, 0}},
                    TV6FailCase{"7::1:2:zz:4", nullptr, {7, 0, 0, 0, 0, 0, 0, 4}},
                    TV6FailCase{"1:10000::", nullptr, {1, 0, 0, 0, 0, 0, 0, 0}},
                    TV6FailCase{"1:-2::", nullptr, {1, 0, 0, 0, 0, 0, 0, 0}}));

// Empty text fails as a group-count error, not as a bad group.
TEST(IPv6Parse, EmptyTextHasNoGroups) {
  TIn6_addr addr;
  std::string error;
  EXPECT_FALSE(TryStrToIn6Addr("", addr, &error));
  EXPECT_EQ(error, "Incorrect number of groups");
}

// ---- Text forms --------------------------------------------------------------------------

struct TV6PrintCase {
  TGroups Groups;
  const char* Text;
  // A run of one at either end prints as nine ":"-separated pieces, which the parser
  // refuses; the text is still what is sent and shown.
  bool ParsesBack = true;
};

void PrintTo(const TV6PrintCase& c, std::ostream* os) { *os << c.Text; }

class IPv6Print : public testing::TestWithParam<TV6PrintCase> {};

// Printing compresses a zero run into "::" and writes hex in lower case without leading zeros;
// when the text parses back it must give the same groups.
TEST_P(IPv6Print, TextAndRoundTrip) {
  const auto& c = GetParam();
  const TIPAddr ip = V6(c.Groups);
  EXPECT_EQ(ip.ToString(), c.Text);
  EXPECT_EQ(IsValidIPv6(c.Text), c.ParsesBack);
  if (c.ParsesBack) {
    EXPECT_EQ(ToGroups(TIPAddr::Create(ip.ToString()).V6Addr), c.Groups);
  }
}

// Rows pin the choice of run: for {1,0,2,0,0,3,0,0} the two runs of two tie and the first one is
// compressed; for {1,0,0,2,0,0,0,3} the run of three wins; a single zero is compressed too.
INSTANTIATE_TEST_SUITE_P(
    Cases, IPv6Print,
    testing::Values(TV6PrintCase{{0, 0, 0, 0, 0, 0, 0, 0}, "::"},
                    TV6PrintCase{{0, 0, 0, 0, 0, 0, 0, 1}, "::1"},
                    TV6PrintCase{{0xfe80, 0, 0, 0, 0, 0, 0, 1}, "fe80::1"},
                    TV6PrintCase{{1, 0, 0, 1, 0, 0, 0, 0}, "1:0:0:1::"},
                    TV6PrintCase{{0x2001, 0xdb8, 0, 0, 1, 0, 0, 1}, "2001:db8::1:0:0:1"},
                    TV6PrintCase{{1, 2, 3, 0, 5, 6, 7, 8}, "1:2:3::5:6:7:8"},
                    TV6PrintCase{{0, 2, 3, 4, 5, 6, 7, 8}, "::2:3:4:5:6:7:8", false},
                    TV6PrintCase{{1, 2, 3, 4, 5, 6, 7, 0}, "1:2:3:4:5:6:7::", false},
                    TV6PrintCase{{1, 0, 2, 0, 0, 3, 0, 0}, "1:0:2::3:0:0"},
                    TV6PrintCase{{1, 0, 0, 2, 0, 0, 0, 3}, "1:0:0:2::3"},
                    TV6PrintCase{{1, 2, 3, 4, 5, 6, 7, 8}, "1:2:3:4:5:6:7:8"},
                    TV6PrintCase{{0xABCD, 0x0F00, 0x00F0, 0x000F, 0xffff, 0x1000, 0x10, 0x100},
                                 "abcd:f00:f0:f:ffff:1000:10:100"}));

TEST(IPv4Text, ParsesLikeInetAddrAndPrintsDotted) {
  struct TCase {
    const char* Text;
    const char* Printed;
  };
  const TCase cases[] = {
      {"192.168.1.20", "192.168.1.20"},
      {"1.2.3", "1.2.0.3"},          // inet_addr's short forms
      {"0x7f.1", "127.0.0.1"},       // hex parts
      {"010.0.0.1", "8.0.0.1"},      // octal parts
      {"not.an.address", "255.255.255.255"},
      {"1.2.3.4.5", "255.255.255.255"},
      {"256.1.1.1", "255.255.255.255"},
  };
  for (const auto& c : cases) {
    const TIPAddr ip = TIPAddr::Create(c.Text);
    EXPECT_EQ(ip.Ver, atIPv4) << c.Text;
    EXPECT_EQ(ip.ToString(), c.Printed) << c.Text;
    // An IPv4 record uses only the first four bytes of V6Addr; the other twelve must stay zero so
    // whole-record comparison works.
    for (int i = 4; i < 16; ++i) EXPECT_EQ(ip.V6Addr.Byte[i], 0) << c.Text;
  }
}

// The version is chosen by looking for ':' or '.', so "12345", which inet_addr would accept as a
// plain number, is rejected here.
TEST(IPAddrText, TextWithoutColonOrDotIsRejected) {
  for (const char* text : {"myhost", "", "12345"}) {
    try {
      TIPAddr::Create(text);
      FAIL() << "no exception for '" << text << "'";
    } catch (const EConvertError& e) {
      EXPECT_EQ(std::string(e.what()), std::string("Unrecoginised IP address format (") + text + ")");
    }
  }
}

// Ver holds neither atIPv4 nor atIPv6; each listed member raises EAssertionFailed tagged with the
// unit name "IPUtil".
TEST(IPAddrText, InvalidVersionIsAnAssertion) {
  TIPAddr ip;
  ip.Ver = static_cast<TAddrType>(2);
  const TIPAddr lo = ip;
  auto expectAssert = [](auto&& call) {
    try {
      call();
      FAIL() << "no assertion";
    } catch (const EAssertionFailed& e) {
      EXPECT_EQ(e.UnitName(), "IPUtil");
    }
  };
  expectAssert([&] { (void)ip.ToString(); });
  expectAssert([&] { (void)ip.IsUnspecified(); });
  expectAssert([&] { (void)ip.IsLoopback(); });
  expectAssert([&] { (void)ip.IsBroadcast(); });
  expectAssert([&] { (void)ip.IsMulticast(); });
  expectAssert([&] { (void)ip.InRange(lo, lo); });
}

// ---- Records -----------------------------------------------------------------------------

TEST(IPAddrRecord, ClearAndCreateZeroTheWholeRecord) {
  // Filling every byte first shows that Clear zeroes the whole V6Addr, not only the IPv4 part.
  TIPAddr ip = V6({0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff});
  ip.Clear();
  EXPECT_EQ(ip.Ver, atIPv4);
  EXPECT_EQ(ip.V6Addr, TIn6_addr{});
  EXPECT_EQ(ip.ToString(), "0.0.0.0");

  const TIPAddr v4 = TIPAddr::Create(::inet_addr("1.2.3.4"));
  EXPECT_EQ(v4.V6Addr.Byte[0], 1);
  EXPECT_EQ(v4.V6Addr.Byte[3], 4);
  for (int i = 4; i < 16; ++i) EXPECT_EQ(v4.V6Addr.Byte[i], 0);
  // A default-constructed record equals one created from the zero IPv4 value, but zero IPv4 and
  // zero IPv6 differ because Ver is compared.
  EXPECT_EQ(TIPAddr{}, TIPAddr::Create(0u));
  EXPECT_FALSE(V4("0.0.0.0") == V6({}));
}

// The 128-bit view puts bytes 0 to 7 in Hi and bytes 8 to 15 in Lo, big-endian; for c, group 0 is
// 0x0100, so byte 0 is 0x01 and Hi is 0x0100000000000000.
TEST(IPAddrRecord, In6AddrComparesAsBigEndianNumber) {
  const TIn6_addr a = FromGroups({0, 0, 0, 0, 0, 0, 0, 0xffff});
  const TIn6_addr b = FromGroups({0, 0, 0, 1, 0, 0, 0, 0});
  const TIn6_addr c = FromGroups({0x100, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
  EXPECT_EQ(a, a);
  EXPECT_LT(In6AddrToUInt128(a), In6AddrToUInt128(b));
  EXPECT_EQ(In6AddrToUInt128(a).Lo, 0xffffu);
  EXPECT_EQ(In6AddrToUInt128(b).Hi, 1u);
  EXPECT_EQ(In6AddrToUInt128(c).Hi, 0x0100000000000000u);
}

TEST(ByteOrder, Swaps) {
  EXPECT_EQ(Swap32(0x11223344u), 0x44332211u);
  EXPECT_EQ(Swap16(0x1234u), 0x3412u);
  // Swap16 exchanges only the low two bytes; the upper 16 bits of the argument pass through
  // unchanged.
  EXPECT_EQ(Swap16(0xAABB1234u), 0xAABB3412u);
}

// ---- Ranges and classification ---------------------------------------------------------

TEST(IPAddrRange, InclusiveBothEndsAndSameVersionOnly) {
  // InRange needs the address and both bounds to have the same Ver and includes both bounds.
  const TIPAddr lo4 = V4("10.0.0.0"), hi4 = V4("10.255.255.255");
  EXPECT_TRUE(V4("10.0.0.0").InRange(lo4, hi4));
  EXPECT_TRUE(V4("10.255.255.255").InRange(lo4, hi4));
  EXPECT_TRUE(V4("10.1.0.0").InRange(lo4, hi4));
  EXPECT_FALSE(V4("11.0.0.0").InRange(lo4, hi4));
  EXPECT_FALSE(V4("9.255.255.255").InRange(lo4, hi4));
  // Compared in host order: 10.0.1.0 lies above 10.0.0.255 although its last byte is smaller.
  EXPECT_TRUE(V4("10.0.1.0").InRange(V4("10.0.0.255"), V4("10.0.2.0")));

  const TIPAddr lo6 = TIPAddr::Create("fc00::"), hi6 = TIPAddr::Create("fdff:ffff:ffff:ffff:ffff:ffff:ffff:ffff");
  EXPECT_TRUE(TIPAddr::Create("fc00::").InRange(lo6, hi6));
  EXPECT_TRUE(TIPAddr::Create("fd12:3456::1").InRange(lo6, hi6));
  EXPECT_TRUE(hi6.InRange(lo6, hi6));
  EXPECT_FALSE(TIPAddr::Create("fe00::").InRange(lo6, hi6));
  EXPECT_FALSE(TIPAddr::Create("fbff:ffff:ffff:ffff:ffff:ffff:ffff:ffff").InRange(lo6, hi6));
  // Low half compared after the high half.
  EXPECT_TRUE(TIPAddr::Create("1::5").InRange(TIPAddr::Create("1::4"), TIPAddr::Create("1::6")));
  EXPECT_FALSE(TIPAddr::Create("1::7").InRange(TIPAddr::Create("1::4"), TIPAddr::Create("1::6")));

  // Any version mismatch gives false, even when every byte is zero and the bounds would otherwise
  // enclose the address.
  EXPECT_FALSE(V4("0.0.0.0").InRange(V6({}), V6({0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff})));
  EXPECT_FALSE(V6({}).InRange(V4("0.0.0.0"), V4("255.255.255.255")));
  EXPECT_FALSE(V4("10.0.0.1").InRange(lo4, V6({})));
}

// One expected value for each of the seven predicates; in every row Public is true exactly when no
// other flag is set.
struct TClassCase {
  const char* Text;
  bool Unspecified, Loopback, Private, LinkLocal, Broadcast, Multicast, Public;
};

void PrintTo(const TClassCase& c, std::ostream* os) { *os << c.Text; }

class Classification : public testing::TestWithParam<TClassCase> {};

TEST_P(Classification, Flags) {
  const auto& c = GetParam();
  const TIPAddr ip = TIPAddr::Create(c.Text);
  EXPECT_EQ(ip.IsUnspecified(), c.Unspecified);
  EXPECT_EQ(ip.IsLoopback(), c.Loopback);
  EXPECT_EQ(ip.IsPrivate(), c.Private);
  EXPECT_EQ(ip.IsLinkLocal(), c.LinkLocal);
  EXPECT_EQ(ip.IsBroadcast(), c.Broadcast);
  EXPECT_EQ(ip.IsMulticast(), c.Multicast);
  EXPECT_EQ(ip.IsPublic(), c.Public);
}

//                                 unspec loop   priv   link   bcast  mcast  public
INSTANTIATE_TEST_SUITE_P(
    IPv4, Classification,
    testing::Values(TClassCase{"0.0.0.0", true, false, false, false, false, false, false},
                    TClassCase{"127.0.0.1", false, true, false, false, false, false, false},
                    TClassCase{"127.0.0.2", false, false, false, false, false, false, true},
                    TClassCase{"8.8.8.8", false, false, false, false, false, false, true},
                    TClassCase{"8.8.8.255", false, false, false, false, true, false, false},
                    TClassCase{"9.255.255.255", false, false, false, false, true, false, false},
                    TClassCase{"10.0.0.0", false, false, true, false, false, false, false},
                    TClassCase{"10.255.255.254", false, false, true, false, false, false, false},
                    TClassCase{"11.0.0.1", false, false, false, false, false, false, true},
                    TClassCase{"172.15.255.254", false, false, false, false, false, false, true},
                    TClassCase{"172.16.0.0", false, false, true, false, false, false, false},
                    TClassCase{"172.31.255.254", false, false, true, false, false, false, false},
                    TClassCase{"172.32.0.1", false, false, false, false, false, false, true},
                    TClassCase{"192.167.255.254", false, false, false, false, false, false, true},
                    TClassCase{"192.168.0.0", false, false, true, false, false, false, false},
                    TClassCase{"192.168.255.255", false, false, true, false, true, false, false},
                    TClassCase{"192.169.0.1", false, false, false, false, false, false, true},
                    TClassCase{"169.254.0.5", false, false, false, false, false, false, true},
                    TClassCase{"169.254.1.0", false, false, false, true, false, false, false},
                    TClassCase{"169.254.1.5", false, false, false, true, false, false, false},
                    TClassCase{"169.254.254.254", false, false, false, true, false, false, false},
                    TClassCase{"169.254.255.1", false, false, false, false, false, false, true},
                    TClassCase{"223.255.255.254", false, false, false, false, false, false, true},
                    TClassCase{"224.0.0.1", false, false, false, false, false, true, false},
                    TClassCase{"239.255.255.254", false, false, false, false, false, true, false},
                    TClassCase{"240.0.0.1", false, false, false, false, false, false, true},
                    TClassCase{"255.255.255.255", false, false, false, false, true, false, false}));

// IPv6 edges: only ::1 is loopback, fc00::/7 is private, fe80::/10 is link-local, ff00::/8 is
// multicast, and fec0:: falls back to public.
INSTANTIATE_TEST_SUITE_P(
    IPv6, Classification,
    testing::Values(TClassCase{"::", true, false, false, false, false, false, false},
                    TClassCase{"::1", false, true, false, false, false, false, false},
                    TClassCase{"::2", false, false, false, false, false, false, true},
                    TClassCase{"1::", false, false, false, false, false, false, true},
                    TClassCase{"2001:db8::ff", false, false, false, false, false, false, true},
                    TClassCase{"fbff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", false, false, false, false, false, false, true},
                    TClassCase{"fc00::", false, false, true, false, false, false, false},
                    TClassCase{"fdff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", false, false, true, false, false, false, false},
                    TClassCase{"fe00::1", false, false, false, false, false, false, true},
                    TClassCase{"fe80::", false, false, false, true, false, false, false},
                    TClassCase{"febf:ffff:ffff:ffff:ffff:ffff:ffff:ffff", false, false, false, true, false, false, false},
                    TClassCase{"fec0::1", false, false, false, false, false, false, true},
                    TClassCase{"ff02::1", false, false, false, false, false, true, false},
                    TClassCase{"ff00::", false, false, false, false, false, true, false}));

// ---- Validators and host name ----------------------------------------------------------

TEST(Validators, IPv4) {
  struct TCase {
    const char* Text;
    bool Valid;
  };
  const TCase cases[] = {
      {"192.168.0.1", true}, {"1.2.3", true},   {"0x0a.0.0.1", true}, {"8.8.8.8", true},
      {"0.0.0.0", false},    {"255.255.255.255", false}, {"", false}, {"1.2.3.256", false},
      {"host.example", false}, {"::1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsValidIPv4(c.Text), c.Valid) << c.Text;
}

TEST(Validators, IPv6) {
  EXPECT_TRUE(IsValidIPv6("::1"));
  EXPECT_TRUE(IsValidIPv6("2001:db8::1"));
  EXPECT_FALSE(IsValidIPv6(""));
  EXPECT_FALSE(IsValidIPv6("1:2:3:4:5:6:7:8:9"));
  EXPECT_FALSE(IsValidIPv6("::ffff:1.2.3.4"));
  EXPECT_FALSE(IsValidIPv6("server1"));
}

// The name has at most 15 characters, no domain part, and is a prefix of gethostname's result.
TEST(ComputerName, ShortHostName) {
  const std::string name = GetComputerName();
  EXPECT_LE(name.size(), 15u);
  EXPECT_EQ(name.find('.'), std::string::npos);
  char host[256] = {};
  // One byte is kept back so the buffer stays terminated even if gethostname fills the rest.
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  EXPECT_EQ(std::string(host).substr(0, name.size()), name);
}
