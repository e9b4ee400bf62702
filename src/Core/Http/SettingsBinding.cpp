/*
 * Builds the command server's password callbacks and session settings from TSettings; each
 * callback captures settings by reference, and every read except Verify takes the Settings lock.
 */
#include "Core/Http/SettingsBinding.h"

#include "Core/Settings.h"

namespace Core {

TPasswordCheck SettingsPasswordCheck(TSettings& settings) {
  TPasswordCheck check;
  check.Verify = [&settings](const std::string& password) { return settings.CheckPassword(password); };
  check.IsEmpty = [&settings] {
    TSettingsLock lock(settings);
    return settings.Password().empty();
  };
  check.StoredForm = [&settings] {
    TSettingsLock lock(settings);
    return settings.Password();
  };
  return check;
}

TSessionSettings ReadSessionSettings(TSettings& settings) {
  TSettingsLock lock(settings);
  return {settings.FilterUsed(), settings.MonthStarts()};
}

} // namespace Core
