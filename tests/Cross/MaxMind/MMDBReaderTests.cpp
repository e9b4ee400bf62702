// The reader against the format's own conformance databases (tests/data/maxmind-db) and
// against databases made by the tests' writer: every record size and tree kind, IPv4 in
// IPv6 trees, every data type, pointers, the error texts, and damaged files.

#include "Cross/MaxMind/MMDBReader.h"
#include "Cross/MaxMind/MMDBTestWriter.h"

#include "Support/ChildProcess.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <thread>

using namespace Cross;
using namespace MMDBTest;

namespace {

// Directory of the conformance databases, set at build time.
const std::filesystem::path kTestData = QUILLON_MMDB_TESTDATA;

// A file that cannot be opened throws std::runtime_error, which ErrorOf and the damaged-file loop
// do not catch, so a missing file fails the test.
std::vector<std::uint8_t> LoadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The reader keeps a view of the bytes, so the bytes live beside it.
struct TOpened {
  // Bytes is declared before Reader, so it is constructed first and the reader views the moved-in
  // vector; reversing the declarations would hand the reader an unconstructed vector.
  explicit TOpened(std::vector<std::uint8_t> bytes) : Bytes(std::move(bytes)), Reader(Bytes) {}
  std::vector<std::uint8_t> Bytes;
  TMMDBReader Reader;
};

std::unique_ptr<TOpened> OpenTestFile(const std::string& name) {
  return std::make_unique<TOpened>(LoadFile(kTestData / name));
}

// The "ip" member of the record of address, "" when not found.
std::string IpOf(const TMMDBReader& reader, const std::string& address) {
  TMMDBValue info;
  // A missing record and a record whose "ip" is an empty string both give "".
  if (!reader.Get(address, info)) return "";
  const TMMDBValue* ip = info.Find("ip");
  // A record without "ip" returns its JSON, so the failed expectation shows what was decoded.
  return ip ? ip->Text() : "<no ip member: " + info.ToJSON() + ">";
}

// Returns the reader's error text, or "<no error>" when the action finishes. Exceptions of other
// types are not caught and fail the test.
std::string ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const EMMDBError& e) {
    return e.what();
  }
  return "<no error>";
}

} // namespace

// ---- conformance databases ----

struct TTreeCase {
  const char* Kind; // ipv4, ipv6, mixed
  int RecordSize;
  // Lets gtest print a parameter as, for example, "mixed-28".
  friend void PrintTo(const TTreeCase& c, std::ostream* os) { *os << c.Kind << "-" << c.RecordSize; }
};

class MMDBConformanceTree : public testing::TestWithParam<TTreeCase> {};

TEST_P(MMDBConformanceTree, FindsEveryNetworkOfTheTestTree) {
  const TTreeCase& c = GetParam();
  const auto db = OpenTestFile(std::string("MaxMind-DB-test-") + c.Kind + "-" + std::to_string(c.RecordSize) + ".mmdb");
  const TMMDBReader& r = db->Reader;
  const std::string kind = c.Kind;
  EXPECT_EQ(r.RecordSize(), c.RecordSize);
  // Only the ipv4 trees are IPv4 trees; the ipv6 and mixed kinds use version 6.
  EXPECT_EQ(r.ProtoVersion(), kind == "ipv4" ? 4 : 6);

  // IPv4 networks 1.1.1.1/32, 1.1.1.2/31, 1.1.1.4/30, 1.1.1.8/29, 1.1.1.16/28, 1.1.1.32/32.
  if (kind != "ipv6") {
    const std::string prefix = kind == "mixed" ? "::" : "";
    const std::pair<const char*, const char*> v4[] = {
        {"1.1.1.1", "1.1.1.1"},   {"1.1.1.3", "1.1.1.2"},   {"1.1.1.7", "1.1.1.4"}, {"1.1.1.8", "1.1.1.8"},
        {"1.1.1.31", "1.1.1.16"}, {"1.1.1.32", "1.1.1.32"}, {"1.1.1.33", nullptr},  {"1.1.1.0", nullptr},
        {"255.255.255.255", nullptr}};
    for (const auto& [address, network] : v4)
      EXPECT_EQ(IpOf(r, address), network ? prefix + network : "") << address;
  }
  // IPv6 networks ::1:ffff:ffff/128, ::2:0:0/122, ::2:0:40/124, ::2:0:50/125, ::2:0:58/127.
  if (kind != "ipv4") {
    // ::2:0:3f is the last address of ::2:0:0/122, which spans 0x00 to 0x3f; ::2:0:59 is inside
    // ::2:0:58/127.
    const std::pair<const char*, const char*> v6[] = {
        {"::1:ffff:ffff", "::1:ffff:ffff"}, {"::2:0:3f", "::2:0:0"}, {"::2:0:4f", "::2:0:40"},
        {"::2:0:57", "::2:0:50"},           {"::2:0:59", "::2:0:58"}, {"::2:0:5a", nullptr},
        {"::1:ffff:fffe", nullptr},         {"ffff::", nullptr}};
    for (const auto& [address, network] : v6) EXPECT_EQ(IpOf(r, address), network ? network : "") << address;
  }
  if (kind == "ipv4") {
    // The lookup throws, so it runs inside ErrorOf.
    EXPECT_EQ(ErrorOf([&] { IpOf(r, "::1:ffff:ffff"); }), "Cannot lookup IPv6 in IPv4 database");
  }
  if (kind == "ipv6") {
    EXPECT_EQ(IpOf(r, "1.1.1.1"), ""); // no IPv4 networks in this tree
  }
  if (kind == "mixed") {
    // The test writer aliased ::ffff:0:0/96 and 2001::/32 to the IPv4 subtree.
    EXPECT_EQ(IpOf(r, "::ffff:1.1.1.1"), "::1.1.1.1");
    EXPECT_EQ(IpOf(r, "2001:0:101:101::"), "::1.1.1.1");
  }
}

INSTANTIATE_TEST_SUITE_P(AllRecordSizes, MMDBConformanceTree,
                         testing::Values(TTreeCase{"ipv4", 24}, TTreeCase{"ipv4", 28}, TTreeCase{"ipv4", 32},
                                         TTreeCase{"ipv6", 24}, TTreeCase{"ipv6", 28}, TTreeCase{"ipv6", 32},
                                         TTreeCase{"mixed", 24}, TTreeCase{"mixed", 28}, TTreeCase{"mixed", 32}),
                         [](const auto& info) {
                           // Produces names such as "ipv424".
                           return std::string(info.param.Kind) + std::to_string(info.param.RecordSize);
                         });

TEST(MMDBConformance, MetadataIsDecoded) {
  const auto db = OpenTestFile("MaxMind-DB-test-ipv6-24.mmdb");
  const TMMDBValue& meta = db->Reader.MetaData();
  ASSERT_TRUE(meta.IsObject());
  EXPECT_EQ(meta.Find("binary_format_major_version")->AsUnsigned(), 2u);
  EXPECT_EQ(meta.Find("database_type")->Text(), "Test");
  EXPECT_EQ(meta.Find("languages")->Item(0).Text(), "en");
  // The reader's node count must agree with the metadata's node_count.
  EXPECT_EQ(meta.Find("node_count")->AsUnsigned(), db->Reader.NodeCount());

  // Metadata whose strings are pointers into the metadata itself.
  const auto pointers = OpenTestFile("MaxMind-DB-test-metadata-pointers.mmdb");
  const TMMDBValue* description = pointers->Reader.MetaData().Find("description");
  ASSERT_NE(description, nullptr);
  // Both the nested description map and the languages array come through pointers within the
  // metadata.
  EXPECT_EQ(description->Find("es")->Text(), "Lots of pointers in metadata");
  EXPECT_EQ(pointers->Reader.MetaData().Find("languages")->ToJSON(), R"(["en","es","zh"])");
}

TEST(MMDBConformance, DecoderDatabaseHoldsEveryType) {
  const auto db = OpenTestFile("MaxMind-DB-test-decoder.mmdb");
  TMMDBValue v;
  ASSERT_TRUE(db->Reader.Get("1.1.1.1", v));
  EXPECT_EQ(v.Find("array")->ToJSON(), "[1,2,3]");
  EXPECT_TRUE(v.Find("boolean")->AsBoolean());
  EXPECT_EQ(v.Find("bytes")->Kind(), vkBytes);
  EXPECT_EQ(v.Find("bytes")->Text(), std::string("\0\0\0\x2a", 4));
  EXPECT_EQ(v.Find("double")->AsDouble(), 42.123456);
  // Compared against the float 1.1 widened to double, since a float cannot hold 1.1 exactly.
  EXPECT_EQ(v.Find("float")->AsDouble(), static_cast<double>(1.1f));
  EXPECT_EQ(v.Find("int32")->Kind(), vkSigned);
  EXPECT_EQ(v.Find("int32")->AsSigned(), -268435456);
  EXPECT_EQ(v.Find("map")->ToJSON(), R"({"mapX":{"arrayX":[7,8,9],"utf8_stringX":"hello"}})");
  // 1 << 120 has a zero low half and a high half of 1 << 56 = 72057594037927936.
  EXPECT_EQ(v.Find("uint128")->ToJSON(), "[0,72057594037927936]"); // 1 << 120: low, high
  EXPECT_EQ(v.Find("uint16")->AsUnsigned(), 100u);
  EXPECT_EQ(v.Find("uint32")->AsUnsigned(), 268435456u);
  EXPECT_EQ(v.Find("uint64")->AsUnsigned(), 1152921504606846976u);
  EXPECT_EQ(v.Find("utf8_string")->Text(), "unicode! \u262F - \u266B");

  // This record holds the largest value of each type, and an infinite float.
  ASSERT_TRUE(db->Reader.Get("::255.255.255.255", v));
  EXPECT_EQ(v.Find("uint128")->ToJSON(), "[18446744073709551615,18446744073709551615]");
  EXPECT_EQ(v.Find("int32")->AsSigned(), 2147483647);
  EXPECT_EQ(v.Find("uint64")->AsUnsigned(), UINT64_MAX);
  EXPECT_TRUE(std::isinf(v.Find("float")->AsDouble()));

  // This record holds the empty or zero value of each type.
  ASSERT_TRUE(db->Reader.Get("0.0.0.0", v));
  EXPECT_EQ(v.Find("array")->ToJSON(), "[]");
  EXPECT_EQ(v.Find("map")->ToJSON(), "{}");
  EXPECT_FALSE(v.Find("boolean")->AsBoolean());
  EXPECT_EQ(v.Find("uint128")->ToJSON(), "[0,0]");
}

TEST(MMDBConformance, PointersAndNesting) {
  const auto nested = OpenTestFile("MaxMind-DB-test-nested.mmdb");
  TMMDBValue v;
  ASSERT_TRUE(nested->Reader.Get("1.1.1.1", v));
  EXPECT_EQ(v.ToJSON(), R"({"map1":{"map2":{"array":[{"map3":{"a":1,"b":2,"c":3}}]}}})");

  // The pointer-decoder database shares strings, arrays and maps between records through
  // pointers: the record of 1.0.0.0 reuses parts of the one of 1.1.1.0.
  const auto pointers = OpenTestFile("MaxMind-DB-test-pointer-decoder.mmdb");
  TMMDBValue a, b;
  ASSERT_TRUE(pointers->Reader.Get("1.0.0.0", a));
  ASSERT_TRUE(pointers->Reader.Get("1.1.1.0", b));
  EXPECT_EQ(a.Find("mapXX")->ToJSON(), R"({"arrayX":[7,8,9,10],"booleanX":false,"utf8_stringX":"hello"})");
  EXPECT_EQ(a.Find("arrayX")->ToJSON(), "[1,2,3,4]");
  EXPECT_EQ(*a.Find("map"), *b.Find("map"));
  EXPECT_EQ(a.Find("utf8_string")->Text(), "unicode! \u262F - \u266B");
  EXPECT_EQ(b.Find("boolean")->Kind(), vkBoolean);
  EXPECT_EQ(a.Find("boolean")->Kind(), vkUnsigned);
  EXPECT_FALSE(pointers->Reader.Get("1.1.1.1", a));

  const auto noV4 = OpenTestFile("MaxMind-DB-no-ipv4-search-tree.mmdb");
  ASSERT_TRUE(noV4->Reader.Get("1.1.1.1", v)); // the whole IPv4 space is one record at ::/64
  EXPECT_EQ(v.Text(), "::/64");
  ASSERT_TRUE(noV4->Reader.Get("200.1.2.3", b));
  // Both addresses resolve to the same record.
  EXPECT_EQ(b, v);

  const auto strings = OpenTestFile("MaxMind-DB-string-value-entries.mmdb");
  ASSERT_TRUE(strings->Reader.Get("1.1.1.1", v));
  EXPECT_EQ(v.Text(), "1.1.1.1/32");
}

TEST(MMDBConformance, CountryLayout) {
  const auto db = OpenTestFile("GeoIP2-Country-Test.mmdb");
  const std::pair<const char*, const char*> cases[] = {
      {"2001:218::1", "JP"}, {"81.2.69.160", "GB"}, {"81.2.69.191", "GB"}, {"::ffff:81.2.69.160", "GB"}};
  for (const auto& [address, iso] : cases) {
    TMMDBValue v;
    ASSERT_TRUE(db->Reader.Get(address, v)) << address;
    const TMMDBValue* country = v.Find("country");
    ASSERT_NE(country, nullptr) << v.ToJSON();
    EXPECT_EQ(country->Find("iso_code")->Text(), iso) << address;
  }
  TMMDBValue v;
  // An address with no record returns false and does not throw.
  EXPECT_FALSE(db->Reader.Get("10.0.0.1", v));
}

// Every damaged file: opening and looking up a spread of addresses either works or
// raises EMMDBError, never anything else, and ends. ASan checks the reads.
TEST(MMDBConformance, DamagedFilesFailCleanly) {
  std::vector<std::filesystem::path> files{kTestData / "MaxMind-DB-test-broken-pointers-24.mmdb",
                                           kTestData / "MaxMind-DB-test-broken-search-tree-24.mmdb"};
  for (const auto& entry : std::filesystem::directory_iterator(kTestData / "bad-data")) files.push_back(entry.path());
  // Guards against a missing or emptied bad-data directory letting the test pass without checking
  // anything.
  ASSERT_GE(files.size(), 20u);

  std::vector<std::string> probes{"0.0.0.0", "1.1.1.1", "1.1.1.2", "1.1.1.3", "1.1.1.32", "255.255.255.255",
                                  "::",      "::1",     "::1:ffff:ffff", "::2:0:40", "ffff::", "2001:db8::1"};
  for (int i = 0; i < 256; i += 3) probes.push_back(std::to_string(i) + ".1.2.3");
  std::mt19937 rng(7);
  for (int i = 0; i < 50; ++i) {
    char text[64];
    // Random IPv6 texts such as "1a2b:c3::ff", with two leading groups and one trailing group.
    std::snprintf(text, sizeof text, "%x:%x::%x", static_cast<unsigned>(rng() & 0xFFFF), static_cast<unsigned>(rng() & 0xFFFF),
                  static_cast<unsigned>(rng() & 0xFFFF));
    probes.push_back(text);
  }

  int failedOpens = 0, failedLookups = 0;
  for (const auto& file : files) {
    SCOPED_TRACE(file.filename().string());
    std::unique_ptr<TOpened> db;
    try {
      // Only EMMDBError counts as a clean failure; any other exception escapes and fails the test.
      db = std::make_unique<TOpened>(LoadFile(file));
    } catch (const EMMDBError&) {
      ++failedOpens;
      continue;
    }
    for (const auto& address : probes) {
      TMMDBValue v;
      try {
        // The lookup's result is ignored; only whether it throws matters.
        db->Reader.Get(address, v);
      } catch (const EMMDBError&) {
        ++failedLookups;
      }
    }
  }
  // Most damage is found, either at opening or on the lookup path.
  EXPECT_GT(failedOpens, 5);
  EXPECT_GT(failedLookups, 0);
}

TEST(MMDBConformance, DamageIsReportedWithItsReason) {
  // Each of these files is rejected while it is opened, with the given text.
  const std::pair<const char*, const char*> opening[] = {
      {"libmaxminddb-metadata-marker-only.mmdb", "Corrupt database: data lies outside its section"},
      {"metadata-is-an-uint128.mmdb", "Corrupt database: data lies outside its section"},
      {"cyclic-data-structure.mmdb", "Corrupt database: data lies outside its section"}, // metadata cut short
      {"libmaxminddb-offset-integer-overflow.mmdb", "Corrupt database: pointer outside the data section"},
  };
  for (const auto& [file, message] : opening)
    EXPECT_EQ(ErrorOf([&file = file] { OpenTestFile(std::string("bad-data/") + file); }), message) << file;

  // These files open, and the error comes only from the lookup of 1.1.1.1.
  const std::pair<const char*, const char*> lookup[] = {
      {"libmaxminddb-deep-nesting.mmdb", "Corrupt database: data nested too deeply"},
      {"libmaxminddb-deep-array-nesting.mmdb", "Corrupt database: data nested too deeply"},
      {"libmaxminddb-separator-record-min-left.mmdb", "Corrupt database: search tree record outside the data section"},
      {"libmaxminddb-separator-record-max-left.mmdb", "Corrupt database: search tree record outside the data section"},
      {"libmaxminddb-oversized-map.mmdb", "Corrupt database: data lies outside its section"},
      {"libmaxminddb-oversized-array.mmdb", "Corrupt database: data lies outside its section"},
  };
  for (const auto& [file, message] : lookup) {
    const auto db = OpenTestFile(std::string("bad-data/") + file);
    EXPECT_EQ(ErrorOf([&] { IpOf(db->Reader, "1.1.1.1"); }), message) << file;
  }
  // Damage off the lookup's path does not matter.
  const auto rightOnly = OpenTestFile("bad-data/libmaxminddb-separator-record-min-right.mmdb");
  EXPECT_EQ(IpOf(rightOnly->Reader, "1.1.1.1"), "test");
}

// ---- databases made by the tests' writer ----

namespace {

// A writer filled with random networks whose records are maps {"id": n, "shared": <pointer>}.
TMMDBTestWriter RandomDatabase(int ipVersion, int recordSize, std::mt19937& rng, std::size_t padding = 0) {
  TMMDBTestWriter w(ipVersion, recordSize);
  // The padding pushes every later record to a higher offset; callers use it to make record values
  // exceed 24 bits.
  if (padding) w.AddData(Bytes(std::string(padding, 'x')));
  // Every record points to this string with a 4-byte pointer, so the pointer is valid at any
  // offset.
  const std::size_t shared = w.AddData(Str("shared value"));
  const unsigned width = ipVersion == 4 ? 4 : 16;
  for (int id = 0; id < 400; ++id) {
    const std::size_t offset =
        w.AddData(MapHeader(2) + Str("id") + UInt(6, static_cast<std::uint64_t>(id)) + Str("shared") +
                  Pointer(static_cast<std::uint32_t>(shared), 4));
    std::vector<std::uint8_t> net(width);
    for (auto& b : net) b = static_cast<std::uint8_t>(rng());
    unsigned maxLen = width * 8;
    // In an IPv6 tree put a quarter of the networks into the IPv4 subtree (::a.b.c.d).
    if (ipVersion == 6 && id % 4 == 0) {
      std::fill(net.begin(), net.begin() + 12, 0);
      // A prefix of 97 to 128 keeps the network inside ::/96, the subtree that 4-byte lookups
      // follow.
      w.Insert(net, 96 + 1 + static_cast<unsigned>(rng() % 32), offset);
      continue;
    }
    // Prefixes run from 1 to the full address width.
    w.Insert(net, 1 + static_cast<unsigned>(rng() % maxLen), offset);
  }
  return w;
}

} // namespace

class MMDBWrittenTree : public testing::TestWithParam<std::pair<int, int>> {};

TEST_P(MMDBWrittenTree, LookupsMatchTheWrittenTree) {
  const auto [ipVersion, recordSize] = GetParam();
  // The seed differs per parameter; (4, 24) seeds 424.
  std::mt19937 rng(static_cast<unsigned>(ipVersion * 100 + recordSize));
  const TMMDBTestWriter w = RandomDatabase(ipVersion, recordSize, rng);
  const TOpened db(w.Build());
  // The reader's node count must equal the number of nodes the writer built.
  EXPECT_EQ(db.Reader.NodeCount(), w.NodeCount());

  int found = 0;
  for (int i = 0; i < 20000; ++i) {
    // IPv4 trees always get 4-byte lookups; IPv6 trees use 4 bytes on every third iteration.
    std::vector<std::uint8_t> address(ipVersion == 4 || i % 3 == 0 ? 4 : 16);
    for (auto& b : address) b = static_cast<std::uint8_t>(rng());
    // IPv4 addresses in an IPv6 tree live under ::a.b.c.d.
    std::vector<std::uint8_t> treeAddress = address;
    // The writer's Lookup works on tree paths, so an IPv4 address becomes ::a.b.c.d, which is the
    // path the reader follows.
    if (ipVersion == 6 && address.size() == 4) {
      treeAddress.assign(12, 0);
      treeAddress.insert(treeAddress.end(), address.begin(), address.end());
    }
    const std::optional<std::size_t> expected = w.Lookup(treeAddress);
    // FindRecord yields a file offset, or 0 when nothing is found; the writer's data offset is
    // converted with FileOffset to compare.
    ASSERT_EQ(db.Reader.FindRecord(address), expected ? w.FileOffset(*expected) : 0) << i;
    if (expected) {
      TMMDBValue v;
      ASSERT_TRUE(db.Reader.Get(address, v));
      EXPECT_EQ(v.Find("shared")->Text(), "shared value");
      ++found;
    }
  }
  EXPECT_GT(found, 1000); // the random networks cover a good part of the space
}

INSTANTIATE_TEST_SUITE_P(AllRecordSizes, MMDBWrittenTree,
                         testing::Values(std::pair{4, 24}, std::pair{4, 28}, std::pair{4, 32}, std::pair{6, 24},
                                         std::pair{6, 28}, std::pair{6, 32}),
                         [](const auto& info) {
                           return "IPv" + std::to_string(info.param.first) + "_" + std::to_string(info.param.second);
                         });

TEST(MMDBWrittenTree, LargeRecordValuesUseAllBitsOf28BitRecords) {
  // Data beyond 16 MiB makes every data record need more than 24 bits, so the shared
  // middle byte's nibbles carry the high bits of both left and right records.
  for (const int recordSize : {28, 32}) {
    std::mt19937 rng(11);
    // 17 << 20 is 17825792 bytes, more than 2^24 = 16777216, so every record value needs the bits
    // beyond 24.
    const TMMDBTestWriter w = RandomDatabase(4, recordSize, rng, std::size_t{17} << 20);
    const TOpened db(w.Build());
    int found = 0;
    for (int i = 0; i < 3000; ++i) {
      std::vector<std::uint8_t> address(4);
      for (auto& b : address) b = static_cast<std::uint8_t>(rng());
      const auto expected = w.Lookup(address);
      // Compares raw offsets, which tests the decoding of the high record bits directly.
      ASSERT_EQ(db.Reader.FindRecord(address), expected ? w.FileOffset(*expected) : 0);
      found += expected ? 1 : 0;
    }
    EXPECT_GT(found, 100);
  }
}

TEST(MMDBWrittenTree, IPv4InIPv6TreeFollows96ZeroBits) {
  TMMDBTestWriter w(6, 24);
  // The first network lies under ::/96, the path IPv4 lookups take.
  w.Insert("::1.2.3.0", 120, w.AddData(Str("v4 under ::/96")));
  w.Insert("::ffff:9.9.9.0", 120, w.AddData(Str("mapped")));
  w.Insert("2606:4700::6810:85e5", 128, w.AddData(Str("cloudflare")));
  const TOpened db(w.Build());
  TMMDBValue v;
  ASSERT_TRUE(db.Reader.Get("1.2.3.4", v));
  EXPECT_EQ(v.Text(), "v4 under ::/96");
  ASSERT_TRUE(db.Reader.Get("::1.2.3.4", v));
  EXPECT_EQ(v.Text(), "v4 under ::/96");
  // No aliasing of ::ffff:0:0/96 by the reader: an IPv4 address is not found there.
  EXPECT_FALSE(db.Reader.Get("9.9.9.9", v));
  ASSERT_TRUE(db.Reader.Get("::ffff:9.9.9.9", v));
  // "6810" and "85e5" are the seventh and eighth groups.
  ASSERT_TRUE(db.Reader.Get("2606:4700::6810:85e5", v));
  EXPECT_EQ(v.Text(), "cloudflare");
  // The uppercase, fully written form of the same address must parse the same way.
  ASSERT_TRUE(db.Reader.Get("2606:4700:0:0:0:0:6810:85E5", v));
  // Here the last two groups sit in groups three and four, which is a different address.
  EXPECT_FALSE(db.Reader.Get("2606:4700:6810:85e5::", v));
}

TEST(MMDBWrittenTree, AddressTexts) {
  TMMDBTestWriter w(6, 24);
  w.Insert("::1.2.3.4", 128, w.AddData(Str("x")));
  const TOpened db(w.Build());
  TMMDBValue v;
  for (const char* bad : {"", "localhost", "1.2.3", "1.2.3.4.5", "1.2.3.256", "1..2.3", "01234.1.1.1", "1:2",
                          "1::2::3", "12345::", "1:2:3:4:5:6:7:8:9", "::g", "1.2.3.4:80", ":::"}) {
    EXPECT_EQ(ErrorOf([&] { db.Reader.Get(std::string_view(bad), v); }), "Invalid address format") << bad;
  }
  // A 3-byte span is rejected; only 4- and 16-byte spans pass in these tests.
  EXPECT_EQ(ErrorOf([&] { db.Reader.Get(std::span<const std::uint8_t>(AddressBytes("1.2.3.4").data(), 3), v); }),
            "Invalid address format");
  EXPECT_TRUE(db.Reader.Get("1.2.3.4", v));
  EXPECT_TRUE(db.Reader.Get("0:0:0:0:0:0:102:304", v));
  EXPECT_TRUE(db.Reader.Get("::0102:0304", v));
  EXPECT_FALSE(db.Reader.Get("::", v));
}

TEST(MMDBWrittenTree, IPv6InIPv4TreeIsRejected) {
  TMMDBTestWriter w(4, 24);
  w.Insert("1.0.0.0", 8, w.AddData(Str("x")));
  const TOpened db(w.Build());
  TMMDBValue v;
  EXPECT_EQ(ErrorOf([&] { db.Reader.Get("::1.2.3.4", v); }), "Cannot lookup IPv6 in IPv4 database");
  EXPECT_TRUE(db.Reader.Get("1.2.3.4", v));
}

TEST(MMDBMetadata, VersionAndLayoutChecks) {
  // Builds a one-network database that carries the given metadata.
  auto build = [](const std::string& metadata) {
    TMMDBTestWriter w(4, 24);
    w.Insert("1.0.0.0", 8, w.AddData(Str("x")));
    w.SetMetadata(metadata);
    return w.Build();
  };
  const std::pair<std::string, const char*> cases[] = {
      {StandardMetadata(1, 24, 4, 2, 1), "Unknown database version"},
      {StandardMetadata(1, 24, 4, 3, 0), "Unknown database version"},
      {MapHeader(1) + Str("node_count") + UInt(6, 1), "Unknown database version"},
      {Str("not a map"), "Corrupt database: metadata is not a map"},
      {StandardMetadata(1, 20, 4), "Corrupt database: invalid record_size in metadata"},
      {StandardMetadata(1, 24, 5), "Corrupt database: invalid ip_version in metadata"},
      {StandardMetadata(100000, 24, 4), "Corrupt database: search tree larger than the file"},
  };
  for (const auto& [metadata, message] : cases)
    EXPECT_EQ(ErrorOf([&, &metadata = metadata] { TOpened db(build(metadata)); }), message) << message;

  // An empty buffer has no room for the marker.
  EXPECT_EQ(ErrorOf([] { TOpened db({}); }), "Cannot find metadata");
  // 1000 bytes of 0xAB contain no marker.
  EXPECT_EQ(ErrorOf([] { TOpened db(std::vector<std::uint8_t>(1000, 0xAB)); }), "Cannot find metadata");

  // The marker is looked for only in the last 128 KiB.
  TMMDBTestWriter w(4, 24);
  w.Insert("1.0.0.0", 8, w.AddData(Str("x")));
  std::vector<std::uint8_t> far = w.Build();
  // Appends exactly the search window's size of zero bytes, which leaves the real marker just
  // outside the searched tail.
  far.insert(far.end(), TMMDBReader::MetaSearchSize, 0);
  EXPECT_EQ(ErrorOf([&] { TOpened db(far); }), "Cannot find metadata");
  // The last marker wins: a marker inside the data section does not confuse the search.
  TMMDBTestWriter withMarker(4, 24);
  // The record's text contains the marker bytes, so the search must keep the last occurrence and
  // not the one in the data section.
  withMarker.Insert("1.0.0.0", 8, withMarker.AddData(Str(std::string("\xAB\xCD\xEF" "MaxMind.com", 14))));
  const TOpened ok(withMarker.Build());
  TMMDBValue v;
  ASSERT_TRUE(ok.Reader.Get("1.1.1.1", v));
  EXPECT_EQ(v.Text(), std::string("\xAB\xCD\xEF" "MaxMind.com", 14));
}

TEST(MMDBWrittenTree, RecordsOutsideTheDataSectionAreCorrupt) {
  // A data record must point past the 16-byte separator and before the metadata.
  TMMDBTestWriter w(4, 24);
  w.Insert("1.0.0.0", 8, w.AddData(Str("x")));
  std::vector<std::uint8_t> bytes = w.Build();
  // Node 0: left record -> inside the separator (node_count + 1), right -> past the data.
  const std::uint32_t separator = w.NodeCount() + 1;
  // With 24-bit records node 0 is 6 bytes: bytes 0-2 hold the left record and bytes 3-5 the right
  // one, most significant byte first.
  bytes[0] = 0, bytes[1] = 0, bytes[2] = static_cast<std::uint8_t>(separator);
  bytes[3] = 0xFF, bytes[4] = 0xFF, bytes[5] = 0xFF;
  const TOpened db(bytes);
  TMMDBValue v;
  EXPECT_EQ(ErrorOf([&] { db.Reader.Get("1.2.3.4", v); }), "Corrupt database: search tree record outside the data section");
  EXPECT_EQ(ErrorOf([&] { db.Reader.Get("200.2.3.4", v); }), "Corrupt database: search tree record outside the data section");
}

TEST(MMDBWrittenTree, TreeDeeperThanTheAddressIsCorrupt) {
  // Every record points back at node 0: the walk runs out of address bits inside the tree.
  TMMDBTestWriter w(4, 24);
  w.Insert("1.0.0.0", 8, w.AddData(Str("x")));
  std::vector<std::uint8_t> bytes = w.Build();
  const std::uint32_t nodes = w.NodeCount();
  // Zeroes all the 6-byte nodes, so every record names node 0 and the walk never reaches data.
  for (std::uint32_t i = 0; i < nodes * 6; ++i) bytes[i] = 0;
  const TOpened db(bytes);
  TMMDBValue v;
  EXPECT_EQ(ErrorOf([&] { db.Reader.Get("1.2.3.4", v); }), "Corrupt database: search tree deeper than the address");
}

TEST(MMDBWrittenTree, ConcurrentLookupsShareOneReader) {
  // The service looks countries up from command-handler threads; the reader has no
  // mutable state, so lookups may overlap.
  std::mt19937 rng(5);
  const TMMDBTestWriter w = RandomDatabase(6, 28, rng);
  const TOpened db(w.Build());
  // The 16-byte random addresses mostly fall outside ::/96.
  std::vector<std::vector<std::uint8_t>> addresses(2000, std::vector<std::uint8_t>(16));
  for (auto& a : addresses)
    for (auto& b : a) b = static_cast<std::uint8_t>(rng());
  std::vector<std::string> expected;
  for (const auto& a : addresses) {
    TMMDBValue v;
    // The expected answers are computed on one thread before any overlap starts.
    expected.push_back(db.Reader.Get(a, v) ? v.ToJSON() : "");
  }
  // Each thread has its own counter, so no two threads write the same int.
  std::vector<int> mismatches(4, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (std::size_t i = 0; i < addresses.size(); ++i) {
        TMMDBValue v;
        if ((db.Reader.Get(addresses[i], v) ? v.ToJSON() : "") != expected[i]) ++mismatches[static_cast<std::size_t>(t)];
      }
    });
  for (auto& thread : threads) thread.join();
  // Every thread must have matched every address.
  EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}
