// Country lookups per second on the bundled database (geo-whois-asn-country.mmdb, an
// IPv6 tree of about 1.3 million nodes): our reader against libmaxminddb, the format's
// reference C reader, on the same random public addresses in one run. Compare the
// items_per_second of the rows. Skipped when the database has not been fetched.

#include "Core/GeoLocator.h"
#include "Cross/MaxMind/MappedFile.h"
#include "Cross/MaxMind/MMDBReader.h"

#include <benchmark/benchmark.h>
#include <maxminddb.h>

#include <netinet/in.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <vector>

namespace {

const std::filesystem::path kBundled = QUILLON_GEO_DB;

// Half IPv4, half IPv6 from 2000::/3; all public, many more than a cache holds paths for.
std::vector<Common::TIPAddr> Addresses() {
  std::vector<Common::TIPAddr> out;
  std::mt19937_64 rng(99);
  while (out.size() < 65536) {
    Common::TIPAddr a;
    if (out.size() % 2 == 0) {
      a = Common::TIPAddr::Create(static_cast<std::uint32_t>(rng()));
    } else {
      Common::TIn6_addr v6{};
      v6.UInt64[0] = rng();
      v6.UInt64[1] = rng();
      v6.Byte[0] = static_cast<std::uint8_t>(0x20 | (v6.Byte[0] & 0x1F));
      a = Common::TIPAddr::Create(v6);
    }
    if (a.IsPublic()) out.push_back(a);
  }
  return out;
}

std::span<const std::uint8_t> Bytes(const Common::TIPAddr& a) {
  return {a.V6Addr.Byte, a.Ver == Common::atIPv4 ? 4u : 16u};
}

void BM_QuillonReaderGet(benchmark::State& state) {
  if (!std::filesystem::exists(kBundled)) return state.SkipWithError("no bundled country database");
  const Cross::TMappedFile file(kBundled.string());
  const Cross::TMMDBReader reader(file.Data());
  const auto addresses = Addresses();
  std::size_t i = 0, found = 0;
  for (auto _ : state) {
    Cross::TMMDBValue info;
    if (reader.Get(Bytes(addresses[i++ & 0xFFFF]), info) && info.Find("country_code")) ++found;
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_QuillonReaderGet);

// The tree walk alone, without decoding the record.
void BM_QuillonReaderFindRecord(benchmark::State& state) {
  if (!std::filesystem::exists(kBundled)) return state.SkipWithError("no bundled country database");
  const Cross::TMappedFile file(kBundled.string());
  const Cross::TMMDBReader reader(file.Data());
  const auto addresses = Addresses();
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(reader.FindRecord(Bytes(addresses[i++ & 0xFFFF])));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_QuillonReaderFindRecord);

// What the service does per endpoint: classification, lookup, country code.
void BM_GeoLocatorGetCountryCode(benchmark::State& state) {
  if (!std::filesystem::exists(kBundled)) return state.SkipWithError("no bundled country database");
  const Core::TGeoLocator locator(kBundled.parent_path().string());
  const auto addresses = Addresses();
  std::size_t i = 0;
  std::string code;
  for (auto _ : state) benchmark::DoNotOptimize(locator.GetCountryCode(addresses[i++ & 0xFFFF], code));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_GeoLocatorGetCountryCode);

// libmaxminddb: lookup by socket address, then the "country_code" value.
void BM_LibMaxMindDBLookup(benchmark::State& state) {
  if (!std::filesystem::exists(kBundled)) return state.SkipWithError("no bundled country database");
  MMDB_s db;
  if (MMDB_open(kBundled.c_str(), MMDB_MODE_MMAP, &db) != MMDB_SUCCESS) return state.SkipWithError("MMDB_open failed");
  std::vector<sockaddr_storage> addresses;
  for (const auto& a : Addresses()) {
    sockaddr_storage s{};
    if (a.Ver == Common::atIPv4) {
      auto* sin = reinterpret_cast<sockaddr_in*>(&s);
      sin->sin_family = AF_INET;
      sin->sin_addr.s_addr = a.V4Addr;
    } else {
      auto* sin6 = reinterpret_cast<sockaddr_in6*>(&s);
      sin6->sin6_family = AF_INET6;
      std::memcpy(&sin6->sin6_addr, a.V6Addr.Byte, 16);
    }
    addresses.push_back(s);
  }
  std::size_t i = 0, found = 0;
  for (auto _ : state) {
    int error = 0;
    MMDB_lookup_result_s result =
        MMDB_lookup_sockaddr(&db, reinterpret_cast<const sockaddr*>(&addresses[i++ & 0xFFFF]), &error);
    if (result.found_entry) {
      MMDB_entry_data_s data;
      if (MMDB_get_value(&result.entry, &data, "country_code", nullptr) == MMDB_SUCCESS && data.has_data) ++found;
    }
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  MMDB_close(&db);
}
BENCHMARK(BM_LibMaxMindDBLookup);

} // namespace
