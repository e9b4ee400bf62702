#include "Core/Settings.h"

#include "Core/DB.h"
#include "Core/DBStatements.h"

#include "Common/Exceptions.h"
#include "Cross/PasswordHash.h"

#include <cstdio>
#include <cstdlib>

namespace Core {

namespace {

constexpr const char* kSettingsUnit = "Core.Settings";

constexpr const char* kPassword = "access.password";
constexpr const char* kMonthStarts = "dates.month.starts";
constexpr const char* kFilterEnabled = "filter.enabled";
constexpr const char* kFilterCount = "filter.count";
constexpr const char* kFilterItem = "filter.item."; // followed by the index, from 0

// LAN ranges of a service whose database names none. The IPv6 low ends read "ff02:" as
// ff02::.
constexpr const char* kDefaultRanges[] = {
    "224.0.0.0-224.0.0.255",
    "10.0.0.0-10.255.255.255",
    "172.16.0.0-172.31.255.255",
    "192.168.0.0-192.168.255.255",
    "169.254.0.0-169.254.255.255",
    "ff02:-ff02:ffff:ffff:ffff:ffff:ffff:ffff:ffff",
    "fe80:-febf:ffff:ffff:ffff:ffff:ffff:ffff:ffff",
    "fc00:-fdff:ffff:ffff:ffff:ffff:ffff:ffff:ffff",
};

} // namespace

TSettings::TSettings(TDatabase& database) : FDatabase(database) {}

TSettings::~TSettings() {
  if (FLockCount != 0) {
    std::fprintf(stderr, "%s\n", Common::EAssertionFailed(kSettingsUnit, "FLockCount == 0").what());
    std::abort();
  }
}

void TSettings::Lock() {
  FCriticalSection.lock();
  ++FLockCount;
}

void TSettings::Unlock() {
  --FLockCount;
  FCriticalSection.unlock();
}

// ---- CONFIG rows. Both run with SQL::SelectConfig / SQL::ReplaceConfig open.

int TSettings::ReadParamAsInt(const std::string& key, int defaultValue) {
  FDatabase.SetParamAsString(1, key);
  int result = defaultValue;
  if (FDatabase.Next() && !FDatabase.GetFieldIsNull(0)) result = FDatabase.GetFieldAsInt(0);
  FDatabase.Reset();
  return result;
}

bool TSettings::ReadParamAsBool(const std::string& key, bool defaultValue) {
  FDatabase.SetParamAsString(1, key);
  bool result = defaultValue;
  if (FDatabase.Next() && !FDatabase.GetFieldIsNull(0)) result = FDatabase.GetFieldAsBool(0);
  FDatabase.Reset();
  return result;
}

std::string TSettings::ReadParamAsString(const std::string& key, const std::string& defaultValue) {
  FDatabase.SetParamAsString(1, key);
  std::string result = defaultValue;
  if (FDatabase.Next() && !FDatabase.GetFieldIsNull(0)) result = FDatabase.GetFieldAsString(0);
  FDatabase.Reset();
  return result;
}

void TSettings::WriteParamAsInt(const std::string& key, int value) {
  FDatabase.SetParamAsString(1, key);
  FDatabase.SetParamAsInt(2, value);
  FDatabase.Exec();
}

void TSettings::WriteParamAsBool(const std::string& key, bool value) {
  FDatabase.SetParamAsString(1, key);
  FDatabase.SetParamAsBool(2, value);
  FDatabase.Exec();
}

void TSettings::WriteParamAsString(const std::string& key, const std::string& value) {
  FDatabase.SetParamAsString(1, key);
  FDatabase.SetParamAsString(2, value); // "" binds NULL (TDatabase sets NullEmptyStrings)
  FDatabase.Exec();
}

void TSettings::LoadCommonParams() {
  TSettingsLock settingsLock(*this);
  std::string password;
  int monthStarts, count;
  bool filterUsed;
  Common::TFilterList filterList;
  {
    Cross::TSQLiteLock databaseLock(FDatabase);
    Cross::TSQLiteQuery query(FDatabase, SQL::SelectConfig);
    password = ReadParamAsString(kPassword, "");
    monthStarts = ReadParamAsInt(kMonthStarts, 1);
    filterUsed = ReadParamAsBool(kFilterEnabled, true);
    count = ReadParamAsInt(kFilterCount, 0);
    if (count == 0) {
      for (const char* range : kDefaultRanges) filterList.AddFromString(range);
    } else {
      for (int i = 0; i < count; ++i)
        filterList.AddFromString(ReadParamAsString(kFilterItem + std::to_string(i), ""));
    }
    query.Free();
  }
  // Outside the database lock: hashing a legacy plain password takes tens of ms.
  FPassword = Cross::TPasswordHash::Upgrade(password);
  // Stored by XmlSetSettings without a range check; kept as the byte it was.
  FMonthStarts = static_cast<Common::TDayOfMonth>(monthStarts);
  FLANFilterUsed = filterUsed;
  FFilterList = std::move(filterList);
}

void TSettings::SaveCommonParams() {
  TSettingsLock settingsLock(*this);
  // A plain password set since the last load or save is hashed before it is written.
  FPassword = Cross::TPasswordHash::Upgrade(FPassword);
  Cross::TSQLiteLock databaseLock(FDatabase);
  // All keys or none: a save that fails half-way must not leave a mix on the next start.
  Cross::TSQLiteTransaction transaction(FDatabase);
  Cross::TSQLiteQuery query(FDatabase, SQL::ReplaceConfig);
  WriteParamAsString(kPassword, FPassword);
  WriteParamAsInt(kMonthStarts, FMonthStarts);
  WriteParamAsBool(kFilterEnabled, FLANFilterUsed);
  WriteParamAsInt(kFilterCount, int(FFilterList.Count()));
  for (std::size_t i = 0; i < FFilterList.Count(); ++i)
    WriteParamAsString(kFilterItem + std::to_string(i), FFilterList[i].GetAsString());
  query.Free();
  transaction.Commit();
}

bool TSettings::CheckPassword(const std::string& password) {
  std::string stored;
  {
    TSettingsLock lock(*this);
    stored = FPassword;
  }
  // The hash computation runs outside the lock so that it never delays other users.
  return Cross::TPasswordHash::Verify(stored, password);
}

} // namespace Core
