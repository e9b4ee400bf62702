#pragma once

// The service's settings (unit Core.Settings): the common settings plus their storage in
// the CONFIG table and a lock. The engine's single instance, Settings, is created and
// loaded at start by TMainClass.
//
// The access password is kept only as its stored form (Cross::TPasswordHash): after
// LoadCommonParams Password() is a salted hash or "" (no password); SetPassword may put a
// plain password there, which SaveCommonParams hashes before writing. Check a password
// with CheckPassword, never by comparing texts.
//
// Lock order: Settings before Database. Callers hold Lock while they read or change the
// fields; Load and Save take the Database lock inside their own.

#include "Common/Settings.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace Core {

class TDatabase;

class TSettings : public Common::TCommonSettings {
public:
  // database is not owned and must outlive this object.
  explicit TSettings(TDatabase& database);
  // Destroying settings that are still locked is a bug: it ends the process with the
  // assertion message on standard error.
  ~TSettings() override;

  // Re-entrant.
  void Lock();
  void Unlock();

  // Reads all keys of CONFIG, with the defaults for missing or NULL rows: no password,
  // month start 1, filter on, and the eight default LAN ranges when "filter.count" is 0.
  // A legacy plain password is hashed in memory, so the next save replaces it. Raises
  // ESQLiteException, or EConvertError for a stored range the parser rejects.
  void LoadCommonParams();
  // Writes all keys in one transaction (a failure writes none); the empty password is
  // stored as NULL. Rows "filter.item.<n>" at or
  // beyond the new count stay but are never read. Called with the lock held.
  void SaveCommonParams();

  // True when password opens this service: equal to the stored password ("" matches only
  // the empty password). Takes the lock only to copy the stored form; the hash
  // computation (tens of ms) runs outside it. Any thread.
  bool CheckPassword(const std::string& password);

  // Set by the engine before the command server starts (not guarded); called by
  // XmlSetSettings after it released the lock, when the LAN filter switch changed.
  const std::function<void()>& FilterChanged() const { return FFilterChanged; }
  void SetFilterChanged(std::function<void()> handler) { FFilterChanged = std::move(handler); }

private:
  int ReadParamAsInt(const std::string& key, int defaultValue);
  bool ReadParamAsBool(const std::string& key, bool defaultValue);
  std::string ReadParamAsString(const std::string& key, const std::string& defaultValue);
  void WriteParamAsInt(const std::string& key, int value);
  void WriteParamAsBool(const std::string& key, bool value);
  void WriteParamAsString(const std::string& key, const std::string& value);

  TDatabase& FDatabase;
  std::recursive_mutex FCriticalSection; // guards the fields of TCommonSettings and FLockCount
  std::int32_t FLockCount = 0;
  std::function<void()> FFilterChanged;
};

// Holds the settings' lock for a scope.
class TSettingsLock {
public:
  explicit TSettingsLock(TSettings& settings) : FSettings(settings) { FSettings.Lock(); }
  ~TSettingsLock() { FSettings.Unlock(); }
  TSettingsLock(const TSettingsLock&) = delete;
  TSettingsLock& operator=(const TSettingsLock&) = delete;

private:
  TSettings& FSettings;
};

} // namespace Core
