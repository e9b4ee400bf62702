// Agreement with libmaxminddb, the format's reference C reader, used here only as an
// oracle: every network of the conformance databases, random databases of each record
// size from the tests' writer, and random public addresses on the bundled country
// database (skipped when it has not been fetched).

#include "Common/IPUtil.h"
#include "Cross/MaxMind/MMDBReader.h"
#include "Cross/MaxMind/MMDBTestWriter.h"

#include "Support/ChildProcess.h"

#include <gtest/gtest.h>
#include <maxminddb.h>

#include <netinet/in.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>

using namespace Cross;
using namespace MMDBTest;

namespace {

// Both paths come from build-time definitions; the bundled database may be absent, so its test
// checks that it exists before reading it.
const std::filesystem::path kTestData = QUILLON_MMDB_TESTDATA;
const std::filesystem::path kBundled = QUILLON_GEO_DB;

// Reads the whole file in binary mode, so no newline translation alters the bytes handed to the
// reader.
std::vector<std::uint8_t> LoadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Consumes libmaxminddb's flattened entry list in pre-order. A map or array entry carries its
// member count in data_size and is followed by its members, so the cursor is taken by reference
// and each recursive call leaves it just past the subtree it read. A list that ends before the
// counts are satisfied throws.
TMMDBValue Convert(MMDB_entry_data_list_s*& e) {
  if (!e) throw std::runtime_error("entry list ends early");
  const MMDB_entry_data_s d = e->entry_data;
  // Advances before the switch, so nested calls start at the first member of a container.
  e = e->next;
  switch (d.type) {
  case MMDB_DATA_TYPE_MAP: {
    TMMDBValue map = TMMDBValue::Object();
    // Each map member is a key entry followed by a value subtree, so the key is read and skipped
    // by hand before Convert takes the value.
    for (std::uint32_t i = 0; i < d.data_size; ++i) {
      if (!e || e->entry_data.type != MMDB_DATA_TYPE_UTF8_STRING) throw std::runtime_error("bad map key");
      // Built from pointer and length, because libmaxminddb's utf8_string is not NUL-terminated.
      std::string key(e->entry_data.utf8_string, e->entry_data.data_size);
      e = e->next;
      map.Add(std::move(key), Convert(e));
    }
    return map;
  }
  case MMDB_DATA_TYPE_ARRAY: {
    TMMDBValue array = TMMDBValue::Array();
    for (std::uint32_t i = 0; i < d.data_size; ++i) array.Add(Convert(e));
    return array;
  }
  case MMDB_DATA_TYPE_UTF8_STRING: return TMMDBValue::String(std::string(d.utf8_string, d.data_size));
  case MMDB_DATA_TYPE_BYTES:
    return TMMDBValue::Bytes(std::string(reinterpret_cast<const char*>(d.bytes), d.data_size));
  case MMDB_DATA_TYPE_DOUBLE: return TMMDBValue::Double(d.double_value);
  // Floats are widened to double, matching the reader, which reports floats as doubles.
  case MMDB_DATA_TYPE_FLOAT: return TMMDBValue::Double(d.float_value);
  case MMDB_DATA_TYPE_UINT16: return TMMDBValue::Unsigned(d.uint16);
  case MMDB_DATA_TYPE_UINT32: return TMMDBValue::Unsigned(d.uint32);
  case MMDB_DATA_TYPE_UINT64: return TMMDBValue::Unsigned(d.uint64);
  case MMDB_DATA_TYPE_INT32: return TMMDBValue::Signed(d.int32);
  case MMDB_DATA_TYPE_BOOLEAN: return TMMDBValue::Boolean(d.boolean);
  // Mirrors the reader's form of a 128-bit value, an array [low, high]. For example 1 << 120 gives
  // [0, 72057594037927936], since the high half is 1 << 56.
  case MMDB_DATA_TYPE_UINT128: {
    TMMDBValue pair = TMMDBValue::Array();
    pair.Add(TMMDBValue::Unsigned(static_cast<std::uint64_t>(d.uint128)));
    pair.Add(TMMDBValue::Unsigned(static_cast<std::uint64_t>(d.uint128 >> 64)));
    return pair;
  }
  // Any other type in the list is a conversion failure, so the test fails rather than comparing a
  // partial value.
  default: throw std::runtime_error("unexpected type " + std::to_string(d.type));
  }
}

// Owns one libmaxminddb handle, opened in the constructor and closed in the destructor; copying is
// deleted because two copies would close the same handle twice.
class TOracle {
public:
  explicit TOracle(const std::filesystem::path& path) {
    if (MMDB_open(path.c_str(), MMDB_MODE_MMAP, &FDb) != MMDB_SUCCESS)
      throw std::runtime_error("libmaxminddb cannot open " + path.string());
  }
  ~TOracle() { MMDB_close(&FDb); }
  TOracle(const TOracle&) = delete;
  TOracle& operator=(const TOracle&) = delete;

  // Treats a 4-byte span as IPv4 and any other span as 16 IPv6 bytes, and returns nullopt when the
  // tree holds no record for the address.
  std::optional<TMMDBValue> Lookup(std::span<const std::uint8_t> address) const {
    // Zero-initialised, so the port and the other unused sockaddr fields are zero.
    sockaddr_storage storage{};
    if (address.size() == 4) {
      auto* sin = reinterpret_cast<sockaddr_in*>(&storage);
      sin->sin_family = AF_INET;
      std::memcpy(&sin->sin_addr, address.data(), 4);
    } else {
      auto* sin6 = reinterpret_cast<sockaddr_in6*>(&storage);
      sin6->sin6_family = AF_INET6;
      std::memcpy(&sin6->sin6_addr, address.data(), 16);
    }
    int error = MMDB_SUCCESS;
    MMDB_lookup_result_s result = MMDB_lookup_sockaddr(&FDb, reinterpret_cast<const sockaddr*>(&storage), &error);
    // A lookup error becomes a std::runtime_error, not an EMMDBError, so it is never mistaken for
    // an expected reader error.
    if (error != MMDB_SUCCESS) throw std::runtime_error(MMDB_strerror(error));
    if (!result.found_entry) return std::nullopt;
    MMDB_entry_data_list_s* list = nullptr;
    // The entry list is freed on the failure path as well as after conversion.
    const int status = MMDB_get_entry_data_list(&result.entry, &list);
    if (status != MMDB_SUCCESS) {
      MMDB_free_entry_data_list(list);
      throw std::runtime_error(MMDB_strerror(status));
    }
    // Convert moves the cursor forward, so the head is kept separately for the free.
    MMDB_entry_data_list_s* cursor = list;
    TMMDBValue value = Convert(cursor);
    MMDB_free_entry_data_list(list);
    return value;
  }

  // The first and last address of every network with a data record (at most `limit`).
  std::vector<std::vector<std::uint8_t>> Networks(std::size_t limit) const {
    std::vector<std::vector<std::uint8_t>> out;
    // Bits per address come from the tree's IP version: 32 for IPv4 and 128 for IPv6.
    const unsigned bits = FDb.metadata.ip_version == 4 ? 32 : 128;
    // Bit buffer for the current path; Walk sets and clears bits in it as it descends.
    std::vector<std::uint8_t> address(bits / 8, 0);
    // The limit counts addresses, and each network adds two, so 20000 allows about 10000 networks.
    Walk(0, 0, bits, address, out, limit);
    return out;
  }

private:
  // Depth-first walk: at depth d the node's left record stands for bit d being 0 and its right
  // record for 1. On entry the bits at depth d and beyond are zero. The walk stops when the limit
  // is reached, when the depth reaches the address width, or when a node cannot be read.
  void Walk(std::uint32_t node, unsigned depth, unsigned bits, std::vector<std::uint8_t>& address,
            std::vector<std::vector<std::uint8_t>>& out, std::size_t limit) const {
    MMDB_search_node_s n;
    if (out.size() >= limit || depth >= bits || MMDB_read_node(&FDb, node, &n) != MMDB_SUCCESS) return;
    for (unsigned bit = 0; bit < 2; ++bit) {
      // Bits run most significant first within each byte; for example depth 9 selects byte 1 with
      // mask 0x40.
      const std::uint8_t mask = static_cast<std::uint8_t>(0x80 >> (depth & 7));
      if (bit) address[depth / 8] |= mask;
      else address[depth / 8] &= static_cast<std::uint8_t>(~mask);
      const std::uint64_t record = bit ? n.right_record : n.left_record;
      const std::uint8_t type = bit ? n.right_record_type : n.left_record_type;
      // Records of any other type, such as empty ones, add nothing.
      if (type == MMDB_RECORD_TYPE_SEARCH_NODE) {
        Walk(static_cast<std::uint32_t>(record), depth + 1, bits, address, out, limit);
      } else if (type == MMDB_RECORD_TYPE_DATA) {
        std::vector<std::uint8_t> first = address, last = address;
        for (unsigned i = depth + 1; i < bits; ++i) {
          first[i / 8] &= static_cast<std::uint8_t>(~(0x80 >> (i & 7)));
          last[i / 8] |= static_cast<std::uint8_t>(0x80 >> (i & 7));
        }
        out.push_back(first);
        out.push_back(last);
      }
    }
    // The loop leaves this bit set from the right branch; clearing it restores the entry state for
    // the caller.
    address[depth / 8] &= static_cast<std::uint8_t>(~(0x80 >> (depth & 7)));
  }

  MMDB_s FDb{};
};

// Our answer in the oracle's form; our errors become a failure of the test.
std::optional<TMMDBValue> OurLookup(const TMMDBReader& reader, std::span<const std::uint8_t> address) {
  TMMDBValue v;
  // A false result means no record was found; an EMMDBError is not caught here.
  if (!reader.Get(address, v)) return std::nullopt;
  return v;
}

// The oracle is asked first. A presence mismatch is fatal but leaves only this helper, so callers
// check HasFatalFailure to stop their loops.
void ExpectSame(const TMMDBReader& reader, const TOracle& oracle, std::span<const std::uint8_t> address) {
  const auto theirs = oracle.Lookup(address);
  const auto ours = OurLookup(reader, address);
  // The address bytes are printed so a failing address can be reproduced.
  ASSERT_EQ(ours.has_value(), theirs.has_value()) << testing::PrintToString(std::vector(address.begin(), address.end()));
  if (ours) {
    // Compares whole values; the JSON forms are shown only when they differ.
    EXPECT_EQ(*ours, *theirs) << ours->ToJSON() << "\n vs " << theirs->ToJSON();
  }
}

} // namespace

// The parameter is a file name under the conformance test-data directory.
class MMDBOracleConformance : public testing::TestWithParam<const char*> {};

TEST_P(MMDBOracleConformance, EveryNetworkAgrees) {
  const auto path = kTestData / GetParam();
  const std::vector<std::uint8_t> bytes = LoadFile(path);
  const TMMDBReader reader(bytes);
  const TOracle oracle(path);
  // The first and last address of each network both reach the lookup, so edge bits of every prefix
  // are exercised.
  const auto networks = oracle.Networks(20000);
  // An empty walk would let the loop pass without checking anything.
  ASSERT_FALSE(networks.empty());
  for (const auto& address : networks) {
    ExpectSame(reader, oracle, address);
    // IPv4 networks of an IPv6 tree are also looked up in their 4-byte form.
    if (address.size() == 16 && std::all_of(address.begin(), address.begin() + 12, [](auto b) { return b == 0; }))
      ExpectSame(reader, oracle, std::span<const std::uint8_t>(address.data() + 12, 4));
    // Stops after the first fatal mismatch instead of reporting thousands more.
    if (HasFatalFailure()) return;
  }
}

// gtest names may hold only letters, digits and underscores, so the extension and other characters
// are dropped: "MaxMind-DB-test-ipv4-24.mmdb" becomes "MaxMindDBtestipv424".
INSTANTIATE_TEST_SUITE_P(
    TestDatabases, MMDBOracleConformance,
    testing::Values("MaxMind-DB-test-ipv4-24.mmdb", "MaxMind-DB-test-ipv4-28.mmdb", "MaxMind-DB-test-ipv4-32.mmdb",
                    "MaxMind-DB-test-ipv6-24.mmdb", "MaxMind-DB-test-ipv6-28.mmdb", "MaxMind-DB-test-ipv6-32.mmdb",
                    "MaxMind-DB-test-mixed-24.mmdb", "MaxMind-DB-test-mixed-28.mmdb", "MaxMind-DB-test-mixed-32.mmdb",
                    "MaxMind-DB-test-decoder.mmdb", "MaxMind-DB-test-nested.mmdb",
                    "MaxMind-DB-test-pointer-decoder.mmdb", "MaxMind-DB-test-metadata-pointers.mmdb",
                    "MaxMind-DB-no-ipv4-search-tree.mmdb", "MaxMind-DB-string-value-entries.mmdb",
                    "GeoIP2-Country-Test.mmdb", "GeoLite2-Country-Test.mmdb"),
    [](const auto& info) {
      std::string name = info.param;
      name = name.substr(0, name.find('.'));
      std::erase_if(name, [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); });
      return name;
    });

// The parameter is (IP version, record size).
class MMDBOracleWritten : public testing::TestWithParam<std::pair<int, int>> {};

TEST_P(MMDBOracleWritten, RandomDatabaseAgrees) {
  const auto [ipVersion, recordSize] = GetParam();
  // A seed derived from the parameters makes each instance repeatable yet different; (6, 28) seeds
  // 202.
  std::mt19937 rng(static_cast<unsigned>(recordSize * 7 + ipVersion));
  TMMDBTestWriter w(ipVersion, recordSize);
  // Added first, so its offset is small enough for the 1-byte pointer form used in every record
  // below.
  const std::size_t country = w.AddData(MapHeader(1) + Str("iso_code") + Str("SE"));
  const unsigned width = ipVersion == 4 ? 4 : 16;
  for (int id = 0; id < 500; ++id) {
    const std::size_t offset = w.AddData(MapHeader(3) + Str("id") + UInt(6, static_cast<std::uint64_t>(id)) +
                                         Str("country") + Pointer(static_cast<std::uint32_t>(country), 1) +
                                         Str("score") + Double(id / 3.0));
    std::vector<std::uint8_t> net(width);
    for (auto& b : net) b = static_cast<std::uint8_t>(rng());
    // In an IPv6 tree every third network gets 96 leading zero bits and a prefix of 97 to 128, so
    // it falls in the IPv4 subtree that 4-byte lookups reach.
    if (width == 16 && id % 3 == 0) std::fill(net.begin(), net.begin() + 12, 0); // IPv4 subtree
    w.Insert(net, width == 16 && id % 3 == 0 ? 97 + static_cast<unsigned>(rng() % 32)
                                             : 1 + static_cast<unsigned>(rng() % (width * 8)),
             offset);
  }
  // libmaxminddb opens by path, so the same bytes the reader gets from memory are written to a
  // temporary file.
  TestSupport::TTempDir dir;
  const std::vector<std::uint8_t> bytes = w.Build();
  const auto path = dir.Path() / "written.mmdb";
  TestSupport::WriteFile(path, std::string(bytes.begin(), bytes.end()));
  const TMMDBReader reader(bytes);
  const TOracle oracle(path);
  for (int i = 0; i < 5000; ++i) {
    // Every lookup in an IPv4 tree is 4 bytes; in an IPv6 tree the odd iterations use 4 bytes and
    // the even ones 16.
    std::vector<std::uint8_t> address(ipVersion == 4 || i % 2 ? 4 : 16);
    for (auto& b : address) b = static_cast<std::uint8_t>(rng());
    ExpectSame(reader, oracle, address);
    if (HasFatalFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(AllRecordSizes, MMDBOracleWritten,
                         testing::Values(std::pair{4, 24}, std::pair{4, 28}, std::pair{4, 32}, std::pair{6, 24},
                                         std::pair{6, 28}, std::pair{6, 32}),
                         [](const auto& info) {
                           return "IPv" + std::to_string(info.param.first) + "_" + std::to_string(info.param.second);
                         });

TEST(MMDBOracleBundled, RandomPublicAddressesAgree) {
  if (!std::filesystem::exists(kBundled)) GTEST_SKIP() << "no bundled country database at " << kBundled;
  const std::vector<std::uint8_t> bytes = LoadFile(kBundled);
  const TMMDBReader reader(bytes);
  const TOracle oracle(kBundled);
  // The test expects the bundled file to be an IPv6 tree with 24-bit records.
  EXPECT_EQ(reader.ProtoVersion(), 6);
  EXPECT_EQ(reader.RecordSize(), 24);

  std::mt19937_64 rng(2024);
  int checked = 0, found = 0;
  // Only public addresses are counted, so the loop runs until 100000 of them have been compared.
  while (checked < 100000) {
    Common::TIPAddr addr;
    if (checked % 2 == 0) {
      addr = Common::TIPAddr::Create(static_cast<std::uint32_t>(rng()));
    } else {
      // Global unicast space 2000::/3, where the registries' allocations lie.
      Common::TIn6_addr v6{};
      v6.UInt64[0] = rng();
      v6.UInt64[1] = rng();
      // Keeps the low 5 bits and forces the top three to 001; for example 0xFF becomes 0x3F.
      v6.Byte[0] = static_cast<std::uint8_t>(0x20 | (v6.Byte[0] & 0x1F));
      addr = Common::TIPAddr::Create(v6);
    }
    if (!addr.IsPublic()) continue;
    // For IPv4 only the first 4 bytes of the address storage are passed.
    const std::size_t length = addr.Ver == Common::atIPv4 ? 4 : 16;
    const std::span<const std::uint8_t> address(addr.V6Addr.Byte, length);
    const auto theirs = oracle.Lookup(address);
    const auto ours = OurLookup(reader, address);
    // Presence must agree, and the first disagreement ends the test.
    ASSERT_EQ(ours.has_value(), theirs.has_value()) << addr.ToString();
    if (ours) {
      ASSERT_EQ(*ours, *theirs) << addr.ToString();
      ++found;
    }
    ++checked;
  }
  EXPECT_GT(found, 30000); // most public IPv4 addresses have a country
}
