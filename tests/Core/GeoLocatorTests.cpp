// TGeoLocator: which file it opens, both record layouts, the addresses it does not look
// up, IPv4-mapped addresses, damaged files, and the bundled database beside QLCore.

#include "Core/GeoLocator.h"

#include "Cross/MaxMind/MMDBTestWriter.h"
#include "Support/ChildProcess.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace Core;
using namespace MMDBTest;
namespace fs = std::filesystem;

namespace {

const fs::path kTestData = QUILLON_MMDB_TESTDATA;
const fs::path kBundled = QUILLON_GEO_DB;

// inet_pton's reading, which also takes the dotted tail of "::ffff:a.b.c.d".
Common::TIPAddr Addr(const char* text) {
  const std::vector<std::uint8_t> bytes = AddressBytes(text);
  Common::TIn6_addr v6{};
  std::copy(bytes.begin(), bytes.end(), v6.Byte);
  if (bytes.size() == 16) return Common::TIPAddr::Create(v6);
  return Common::TIPAddr::Create(v6.LongWord[0]);
}

// "" when the locator gives no country.
std::string Country(const TGeoLocator& locator, const char* address) {
  std::string code = "stale";
  const bool ok = locator.GetCountryCode(Addr(address), code);
  EXPECT_EQ(ok, !code.empty()) << address;
  return code;
}

void WriteDatabase(const fs::path& path, const TMMDBTestWriter& writer) {
  const std::vector<std::uint8_t> bytes = writer.Build();
  TestSupport::WriteFile(path, std::string(bytes.begin(), bytes.end()));
}

// A flat-layout database like the bundled one: {"country_code": ...} records in an IPv6
// tree with IPv4 under ::/96.
TMMDBTestWriter FlatDatabase() {
  TMMDBTestWriter w(6, 24);
  const std::size_t nl = w.AddData(MapHeader(1) + Str("country_code") + Str("NL"));
  const std::size_t de = w.AddData(MapHeader(1) + Str("country_code") + Str("DE"));
  const std::size_t noCode = w.AddData(MapHeader(1) + Str("country_code") + UInt(5, 7));
  w.Insert("::193.0.0.0", 96 + 8, nl);
  w.Insert("::ffff:193.0.0.0", 96 + 8, de); // never reached: mapped addresses are looked up as IPv4
  w.Insert("::10.0.0.0", 96 + 8, nl);       // private space: never asked for
  w.Insert("2a00::", 12, de);
  w.Insert("::5.0.0.0", 96 + 8, noCode);
  return w;
}

} // namespace

TEST(GeoLocator, WithoutDatabaseEveryLookupFails) {
  TestSupport::TTempDir dir;
  TestSupport::WriteFile(dir.Path() / "notes.txt", "not a database");
  fs::create_directory(dir.Path() / "folder.mmdb"); // a folder, not a file
  for (const fs::path& folder : {dir.Path(), dir.Path() / "missing"}) {
    const TGeoLocator locator(folder.string());
    EXPECT_FALSE(locator.HasDatabase());
    EXPECT_EQ(locator.FileName(), "");
    EXPECT_EQ(Country(locator, "8.8.8.8"), "");
    EXPECT_EQ(Country(locator, "2001:4860::1"), "");
  }
}

TEST(GeoLocator, CountryIsoCodeLayout) {
  TestSupport::TTempDir dir;
  fs::copy_file(kTestData / "GeoIP2-Country-Test.mmdb", dir.Path() / "GeoIP2-Country-Test.mmdb");
  const TGeoLocator locator(dir.Path().string());
  ASSERT_TRUE(locator.HasDatabase());
  const std::pair<const char*, const char*> cases[] = {
      {"2001:218::1", "JP"},  {"81.2.69.160", "GB"}, {"::ffff:81.2.69.160", "GB"}, {"89.160.20.112", "SE"},
      {"2a02:ffc0::1", "GI"}, {"81.2.70.1", ""},     {"2001:219::1", ""},           // not in the database
      {"10.0.0.1", ""},       {"192.168.1.1", ""},   {"169.254.10.1", ""},          // not asked
      {"224.0.0.1", ""},      {"81.2.69.255", ""},   {"ff02::1", ""},
      {"fe80::1", ""},        {"fd00::1", ""},
  };
  for (const auto& [address, code] : cases) EXPECT_EQ(Country(locator, address), code) << address;
}

TEST(GeoLocator, TopLevelCountryCodeLayout) {
  TestSupport::TTempDir dir;
  WriteDatabase(dir.Path() / "flat.mmdb", FlatDatabase());
  const TGeoLocator locator(dir.Path().string());
  ASSERT_TRUE(locator.HasDatabase());
  const std::pair<const char*, const char*> cases[] = {
      {"193.0.6.139", "NL"},
      {"::ffff:193.0.6.139", "NL"}, // mapped: looked up as 193.0.6.139, not under ::ffff:0:0/96
      {"::193.0.6.139", "NL"},
      {"2a00:1450::1", "DE"},
      {"194.0.0.1", ""},
      {"10.1.2.3", ""},             // private: not asked
      {"::ffff:10.1.2.3", ""},      // private behind the mapping too
      {"193.0.6.255", ""},          // broadcast-like last octet
      {"5.1.2.3", ""},              // a country_code that is not a string
  };
  for (const auto& [address, code] : cases) EXPECT_EQ(Country(locator, address), code) << address;
}

TEST(GeoLocator, OpensTheFirstDatabaseByName) {
  TestSupport::TTempDir dir;
  WriteDatabase(dir.Path() / "b-flat.MMDB", FlatDatabase());
  fs::copy_file(kTestData / "GeoIP2-Country-Test.mmdb", dir.Path() / "a-geoip.mmdb");
  TestSupport::WriteFile(dir.Path() / "0-readme.txt", "x");
  const TGeoLocator locator(dir.Path().string());
  EXPECT_EQ(fs::path(locator.FileName()).filename(), "a-geoip.mmdb");
  EXPECT_EQ(Country(locator, "81.2.69.160"), "GB");

  fs::remove(dir.Path() / "a-geoip.mmdb");
  const TGeoLocator second(dir.Path().string());
  EXPECT_EQ(fs::path(second.FileName()).filename(), "b-flat.MMDB"); // the extension in any case
  EXPECT_EQ(Country(second, "193.0.6.139"), "NL");
}

TEST(GeoLocator, DamagedDatabaseFailsWithTheReadersError) {
  TestSupport::TTempDir dir;
  TestSupport::WriteFile(dir.Path() / "broken.mmdb", std::string(4096, 'x'));
  try {
    TGeoLocator locator(dir.Path().string());
    FAIL() << "a damaged database was accepted";
  } catch (const Cross::EMMDBError& e) {
    EXPECT_STREQ(e.what(), "Cannot find metadata");
  }
  TestSupport::WriteFile(dir.Path() / "broken.mmdb", "");
  EXPECT_THROW(TGeoLocator(dir.Path().string()), Cross::EMMDBError);
}

TEST(GeoLocator, DamagedRecordRaisesOnLookup) {
  TestSupport::TTempDir dir;
  TMMDBTestWriter w(6, 24);
  w.Insert("::8.0.0.0", 96 + 8, w.AddData(MapHeader(1) + Str("country_code") + Control(2, 200)));
  WriteDatabase(dir.Path() / "cut.mmdb", w);
  const TGeoLocator locator(dir.Path().string());
  std::string code = "stale";
  EXPECT_THROW(locator.GetCountryCode(Addr("8.8.8.8"), code), Cross::EMMDBError);
  EXPECT_EQ(code, "");
}

TEST(GeoLocator, ExecutableFolderIsThisProgramsFolder) {
  EXPECT_EQ(fs::path(TGeoLocator::ExecutableFolder()), fs::canonical("/proc/self/exe").parent_path());
}

// An installed QLCore lies in sbin/ and its database in share/quillon/ of the same prefix.
TEST(GeoLocator, SearchesBesideTheExecutableThenTheDataFolderRelativeToIt) {
  const fs::path own = fs::canonical("/proc/self/exe").parent_path();
  const std::vector<std::string> folders = TGeoLocator::DatabaseFolders();
  ASSERT_EQ(folders.size(), 2u);
  EXPECT_EQ(folders[0], own.string());
  EXPECT_EQ(folders[1], (own / QUILLON_GEO_RELDIR).lexically_normal().string());
  EXPECT_EQ(folders[1].find(".."), std::string::npos) << folders[1];
}

// The first folder that holds a database wins, even over a name that sorts first in a
// later folder; folders without one, missing ones and empty names are passed over.
TEST(GeoLocator, FirstFolderWithADatabaseWins) {
  TestSupport::TTempDir dir;
  const fs::path beside = dir.Path() / "sbin";
  const fs::path data = dir.Path() / "share";
  fs::create_directories(beside);
  fs::create_directories(data);
  TestSupport::WriteFile(beside / "notes.txt", "no database here");
  WriteDatabase(data / "z-flat.mmdb", FlatDatabase());

  const TGeoLocator fromData({"", (dir.Path() / "missing").string(), beside.string(), data.string()});
  EXPECT_EQ(fromData.FileName(), (data / "z-flat.mmdb").string());
  EXPECT_EQ(Country(fromData, "193.0.6.139"), "NL");

  fs::copy_file(kTestData / "GeoIP2-Country-Test.mmdb", beside / "y-geoip.mmdb");
  const TGeoLocator fromBeside({beside.string(), data.string()});
  EXPECT_EQ(fromBeside.FileName(), (beside / "y-geoip.mmdb").string());
  EXPECT_EQ(Country(fromBeside, "81.2.69.160"), "GB");

  const TGeoLocator none(std::vector<std::string>{});
  EXPECT_FALSE(none.HasDatabase());
}

TEST(GeoLocator, BundledDatabaseLiesBesideQLCore) {
  if (!fs::exists(kBundled)) GTEST_SKIP() << "no bundled country database at " << kBundled;
  const TGeoLocator locator(QLCORE_DIR);
  ASSERT_TRUE(locator.HasDatabase());
  EXPECT_EQ(fs::path(locator.FileName()).filename(), kBundled.filename());
  // Long-held registrations whose country does not change between releases of the data.
  const std::pair<const char*, const char*> cases[] = {
      {"8.8.8.8", "US"},          {"2001:4860:4860::8888", "US"}, {"::ffff:8.8.8.8", "US"},
      {"193.0.6.139", "NL"},      {"2001:67c:2e8:22::c100:68b", "NL"},
      {"10.0.0.1", ""},           {"192.168.0.1", ""},
  };
  for (const auto& [address, code] : cases) EXPECT_EQ(Country(locator, address), code) << address;
}
