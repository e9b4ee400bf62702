// XmlSetSettings: the common settings, saved to CONFIG under the Settings lock.

#include "Core/Http/CommandHandlers.h"

#include "Core/Http/Handlers/RequestValues.h"
#include "Core/Main.h"
#include "Core/Settings.h"
#include "Cross/PasswordHash.h"

namespace Core {

void TCommandHandlers::XmlSetSettings(TReader& request, TWriter&) {
  const bool filtered = request.ReadBool("filtered");
  const std::int32_t monthStarts = ReadMonthStarts(request);
  // A request without a password sets the empty one.
  const std::string password = CheckedPassword(request.ReadString("password"));
  // Always hashed here, whatever the text looks like: a password shaped like a stored
  // hash must not be stored as that hash. The hash takes tens of ms: outside the lock.
  const std::string stored = password.empty() ? std::string() : Cross::TPasswordHash::Hash(password);
  bool filterChanged = false;
  {
    TSettingsLock lock(*Settings);
    const bool wasFiltered = Settings->FilterUsed();
    const Common::TDayOfMonth oldMonthStarts = Settings->MonthStarts();
    const std::string oldPassword = Settings->Password();
    Settings->SetFilterUsed(filtered);
    Settings->SetMonthStarts(static_cast<Common::TDayOfMonth>(monthStarts));
    Settings->SetPassword(stored);
    try {
      Settings->SaveCommonParams();
    } catch (...) {
      // Nothing was saved (one transaction): the old settings stay the live ones. Nobody
      // saw the new ones, the lock was held throughout.
      Settings->SetFilterUsed(wasFiltered);
      Settings->SetMonthStarts(oldMonthStarts);
      Settings->SetPassword(oldPassword);
      throw;
    }
    filterChanged = wasFiltered != filtered;
  }
  // Rebuilding the packet threads takes the respawn lock, which comes before Settings.
  if (filterChanged && Settings->FilterChanged()) Settings->FilterChanged()();
}

} // namespace Core
