/*
 * Checks TSettings against a real TDatabase in a temporary folder: the defaults on a fresh
 * database, the CONFIG rows a save writes, and how saved values load back, including hashed and
 * legacy plain passwords, filter ranges and values of the wrong type. It also checks the locking
 * rules. The fixture reads and writes CONFIG directly through the same database under its lock, so
 * a test can place rows before a load and inspect rows after a save. Settings are read under
 * TSettingsLock, and a failed load must leave both the settings lock and the database lock
 * released.
 */
#include "Core/Settings.h"

#include "Core/DB.h"

#include "Common/Exceptions.h"
#include "Cross/PasswordHash.h"
#include "Support/ChildProcess.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>

using namespace Core;

namespace {

// The eight default ranges in load order: IPv4 224.0.0.x, the three IPv4 private blocks, IPv4
// link-local, then IPv6 ff02::/16, fe80::/10 and fc00::/7.
const std::vector<std::string> kDefaultRanges = {
    "224.0.0.0-224.0.0.255",
    "10.0.0.0-10.255.255.255",
    "172.16.0.0-172.31.255.255",
    "192.168.0.0-192.168.255.255",
    "169.254.0.0-169.254.255.255",
    "ff02::-ff02:ffff:ffff:ffff:ffff:ffff:ffff:ffff",
    "fe80::-febf:ffff:ffff:ffff:ffff:ffff:ffff:ffff",
    "fc00::-fdff:ffff:ffff:ffff:ffff:ffff:ffff:ffff",
};

class SettingsTest : public ::testing::Test {
protected:
  // FDir is declared before FDatabase, so the folder exists before the database opens in it and is
  // removed only after the database is destroyed.
  SettingsTest() : FDatabase(std::make_unique<TDatabase>(FDir.Path())) {}

  // CONFIG as "key -> typeof:value".
  std::map<std::string, std::string> Config() {
    // typeof gives the SQLite storage class, so "integer:1" and "text:1" can be told apart and
    // NULL reads as "null:".
    std::map<std::string, std::string> rows;
    // The lock is taken before the query, and Free ends the query while the lock is still held.
    Cross::TSQLiteLock lock(*FDatabase);
    Cross::TSQLiteQuery query(*FDatabase, "SELECT PARAM_NAME, typeof(PARAM_VALUE), PARAM_VALUE FROM CONFIG");
    while (FDatabase->Next())
      rows[FDatabase->GetFieldAsString(0)] = FDatabase->GetFieldAsString(1) + ":" + FDatabase->GetFieldAsString(2);
    query.Free();
    return rows;
  }

  void SetConfig(const std::string& key, const std::string& sqlValue) {
    Cross::TSQLiteLock lock(*FDatabase);
    // sqlValue is spliced in as SQL, so a test chooses the stored type by passing quoted text, a
    // bare number or NULL. INSERT OR REPLACE overwrites an existing key.
    Cross::TSQLiteQuery query(*FDatabase, "INSERT OR REPLACE INTO CONFIG VALUES (?, " + sqlValue + ")");
    FDatabase->SetParamAsString(1, key);
    FDatabase->Exec();
    query.Free();
  }

  static std::vector<std::string> Ranges(const TSettings& settings) {
    std::vector<std::string> texts;
    for (const Common::TFilterItem& item : settings.FilterList()) texts.push_back(item.GetAsString());
    return texts;
  }

  TestSupport::TTempDir FDir;
  std::unique_ptr<TDatabase> FDatabase;
};

} // namespace

TEST_F(SettingsTest, FreshDatabaseGivesTheDefaults) {
  TSettings settings(*FDatabase);
  settings.LoadCommonParams();
  TSettingsLock lock(settings);
  EXPECT_EQ(settings.Password(), "");
  // With no password stored, only the empty string is accepted.
  EXPECT_TRUE(settings.CheckPassword(""));
  EXPECT_FALSE(settings.CheckPassword("x"));
  EXPECT_EQ(settings.MonthStarts(), 1);
  EXPECT_TRUE(settings.FilterUsed());
  EXPECT_EQ(Ranges(settings), kDefaultRanges);
  EXPECT_TRUE(Config().empty()); // the defaults live only in memory until the first save
}

TEST_F(SettingsTest, FirstSaveWritesEveryKey) {
  TSettings settings(*FDatabase);
  settings.LoadCommonParams();
  {
    TSettingsLock lock(settings);
    settings.SaveCommonParams();
  }
  // filter.count matches the eight defaults, and the items are numbered from 0.
  std::map<std::string, std::string> expected = {
      {"access.password", "null:"},
      {"dates.month.starts", "integer:1"},
      {"filter.enabled", "integer:1"},
      {"filter.count", "integer:8"},
  };
  for (std::size_t i = 0; i < kDefaultRanges.size(); ++i)
    expected["filter.item." + std::to_string(i)] = "text:" + kDefaultRanges[i];
  EXPECT_EQ(Config(), expected);
}

TEST_F(SettingsTest, SavedValuesLoadBack) {
  {
    TSettings settings(*FDatabase);
    settings.LoadCommonParams();
    TSettingsLock lock(settings);
    settings.SetMonthStarts(15);
    settings.SetFilterUsed(false);
    settings.FilterList().Clear();
    settings.FilterList().AddFromString("10.1.0.0-10.1.255.255");
    settings.FilterList().AddFromString("2001:db8::-2001:db8::ffff");
    settings.SetPassword("pässword");
    settings.SaveCommonParams();
  }
  const auto config = Config();
  EXPECT_EQ(config.at("filter.count"), "integer:2");
  EXPECT_EQ(config.at("filter.enabled"), "integer:0");
  EXPECT_EQ(config.at("filter.item.1"), "text:2001:db8::-2001:db8::ffff");
  // Only the hash is stored.
  const std::string stored = config.at("access.password");
  // The value starts with the pbkdf2-sha256$ prefix; substr(5) below drops the "text:" storage
  // class.
  EXPECT_EQ(stored.rfind("text:pbkdf2-sha256$", 0), 0u) << stored;
  EXPECT_EQ(stored.find("pässword"), std::string::npos);

  TSettings loaded(*FDatabase);
  loaded.LoadCommonParams();
  TSettingsLock lock(loaded);
  EXPECT_EQ(loaded.MonthStarts(), 15);
  EXPECT_FALSE(loaded.FilterUsed());
  EXPECT_EQ(Ranges(loaded), (std::vector<std::string>{"10.1.0.0-10.1.255.255", "2001:db8::-2001:db8::ffff"}));
  EXPECT_TRUE(loaded.CheckPassword("pässword"));
  EXPECT_FALSE(loaded.CheckPassword("password"));
  EXPECT_FALSE(loaded.CheckPassword(""));
  // Password() returns the stored hash itself.
  EXPECT_EQ(loaded.Password(), stored.substr(5));
}

TEST_F(SettingsTest, EmptyPasswordIsStoredAsNull) {
  TSettings settings(*FDatabase);
  settings.LoadCommonParams();
  TSettingsLock lock(settings);
  settings.SetPassword("first");
  settings.SaveCommonParams();
  settings.SetPassword("");
  settings.SaveCommonParams();
  // The second save replaces the earlier hash with SQL NULL rather than an empty string.
  EXPECT_EQ(Config().at("access.password"), "null:");
  TSettings loaded(*FDatabase);
  loaded.LoadCommonParams();
  EXPECT_EQ(loaded.Password(), "");
  EXPECT_TRUE(loaded.CheckPassword(""));
  EXPECT_FALSE(loaded.CheckPassword("first"));
}

TEST_F(SettingsTest, LegacyPlainPasswordVerifiesAndIsHashedAtTheNextSave) {
  // Older databases stored the text itself; the VARIANT column turned digits into a number.
  for (const char* legacy : {"'letmein'", "1234"}) {
    // The quoted value is stored as text and the bare 1234 as an integer, yet both must verify as
    // the same characters.
    const std::string plain = legacy[0] == '\'' ? "letmein" : "1234";
    SetConfig("access.password", legacy);
    TSettings settings(*FDatabase);
    settings.LoadCommonParams();
    EXPECT_TRUE(settings.CheckPassword(plain)) << plain;
    EXPECT_FALSE(settings.CheckPassword(plain + "x"));
    // The load hashes the plain value in memory at once, while the row keeps the plain text until
    // the next save.
    EXPECT_TRUE(Cross::TPasswordHash::IsHashed(settings.Password())); // not kept in memory as text
    EXPECT_NE(Config().at("access.password").find(plain), std::string::npos); // untouched until saved

    TSettingsLock lock(settings);
    settings.SaveCommonParams();
    const std::string stored = Config().at("access.password");
    EXPECT_EQ(stored.find(plain), std::string::npos);
    EXPECT_TRUE(Cross::TPasswordHash::Verify(stored.substr(5), plain));
  }
}

// With a count of 2 and two identical rows, the list holds one range, so duplicates are dropped on
// load. item.2 lies past the count and is ignored.
TEST_F(SettingsTest, StoredRangesAreReadUpToTheCount) {
  SetConfig("filter.count", "2");
  SetConfig("filter.item.0", "'10.0.0.0-10.0.0.255'");
  SetConfig("filter.item.1", "'10.0.0.0-10.0.0.255'"); // the same range twice
  SetConfig("filter.item.2", "'192.168.0.0-192.168.0.255'"); // beyond the count
  TSettings settings(*FDatabase);
  settings.LoadCommonParams();
  EXPECT_EQ(Ranges(settings), (std::vector<std::string>{"10.0.0.0-10.0.0.255"}));

  // A shrunk list leaves the old rows behind, but they are never read.
  TSettingsLock lock(settings);
  settings.SaveCommonParams();
  // The save writes a count of 1 and leaves item.2 as it was.
  EXPECT_EQ(Config().at("filter.count"), "integer:1");
  EXPECT_EQ(Config().at("filter.item.2"), "text:192.168.0.0-192.168.0.255");
  TSettings loaded(*FDatabase);
  loaded.LoadCommonParams();
  EXPECT_EQ(Ranges(loaded), (std::vector<std::string>{"10.0.0.0-10.0.0.255"}));
}

TEST_F(SettingsTest, MissingRangeRowFailsTheLoad) {
  SetConfig("filter.count", "2");
  SetConfig("filter.item.0", "'10.0.0.0-10.0.0.255'");
  SetConfig("dates.month.starts", "20");
  TSettings settings(*FDatabase);
  // The count says 2 but only item.0 exists, so the load throws. The stored month start of 20 is
  // not applied either.
  EXPECT_THROW(settings.LoadCommonParams(), Common::EConvertError);
  // Nothing half-loaded; both locks were released (the settings' by the end of this test,
  // or their destruction would end the process).
  EXPECT_EQ(settings.MonthStarts(), 1);
  EXPECT_EQ(settings.FilterList().Count(), 0u);
  // Any SQL run without the database lock throws, so this shows that the failed load released its
  // lock.
  try {
    FDatabase->ExecSQL("SELECT 1");
    FAIL();
  } catch (const Cross::ESQLiteException& e) {
    EXPECT_STREQ(e.what(), "Database access requires locking");
  }
}

TEST_F(SettingsTest, ValuesOfTheWrongKindReadAsSQLiteConvertsThem) {
  SetConfig("dates.month.starts", "'abc'");
  SetConfig("filter.enabled", "'yes'");
  SetConfig("filter.count", "NULL"); // NULL means the default
  TSettings settings(*FDatabase);
  settings.LoadCommonParams();
  // 'abc' reads as 0 and 'yes' as false, as SQLite converts text to integers. A NULL count falls
  // back to the eight default ranges.
  EXPECT_EQ(settings.MonthStarts(), 0);
  EXPECT_FALSE(settings.FilterUsed());
  EXPECT_EQ(settings.FilterList().Count(), 8u);
}

TEST_F(SettingsTest, FilterChangedHandlerIsKept) {
  TSettings settings(*FDatabase);
  int calls = 0;
  // The handler is empty until it is set; afterwards the handler given is the one called.
  EXPECT_FALSE(settings.FilterChanged());
  settings.SetFilterChanged([&] { ++calls; });
  settings.FilterChanged()();
  EXPECT_EQ(calls, 1);
}

TEST_F(SettingsTest, DestroyingLockedSettingsIsFatal) {
  // With the threadsafe style, gtest runs the death test in a freshly started copy of the test
  // binary. Destroying settings while a lock is held must abort with this assertion text.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        auto settings = std::make_unique<TSettings>(*FDatabase);
        settings->Lock();
        settings.reset();
      },
      "Assertion failure in Core.Settings: FLockCount == 0");
}
