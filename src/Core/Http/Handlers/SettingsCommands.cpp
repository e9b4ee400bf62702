// XmlSetSettings: the common settings, saved to CONFIG under the Settings lock.

#include "Core/Http/CommandHandlers.h"

#include "Core/Main.h"
#include "Core/Settings.h"

namespace Core {

void TCommandHandlers::XmlSetSettings(TReader& request, TWriter&) {
  const bool filtered = request.ReadBool("filtered");
  const std::int32_t monthStarts = request.ReadInteger("mstarts");
  // A request without a password sets the empty one.
  const std::string password = request.ReadString("password");
  bool filterChanged = false;
  {
    TSettingsLock lock(*Settings);
    const bool wasFiltered = Settings->FilterUsed();
    Settings->SetFilterUsed(filtered);
    // A day number; the billing period takes values outside 1..31 as the nearest day.
    Settings->SetMonthStarts(static_cast<Common::TDayOfMonth>(monthStarts));
    Settings->SetPassword(password); // hashed by the save
    Settings->SaveCommonParams();
    filterChanged = wasFiltered != filtered;
  }
  // Rebuilding the packet threads takes the respawn lock, which comes before Settings.
  if (filterChanged && Settings->FilterChanged()) Settings->FilterChanged()();
}

} // namespace Core
