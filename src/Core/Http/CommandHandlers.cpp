#include "Core/Http/CommandHandlers.h"

#include "Core/Http/SettingsBinding.h"
#include "Core/Main.h"
#include "Core/ProcessTable/ProcessDictionary.h"

#include <mutex>

namespace Core {

TSessionSettings TCommandHandlers::SessionSettings() { return ReadSessionSettings(*Settings); }

TSessionLimits TCommandHandlers::DeviceLimits() {
  std::lock_guard<TProcessDictionary> guard(*ProcessDictionary);
  const TShapingParams& p = ProcessDictionary->ShapingParams();
  return {static_cast<std::int32_t>(p.CtrlType()), p.RecvLimit(), p.SendLimit(), p.RecvDelay(), p.SendDelay()};
}

} // namespace Core
