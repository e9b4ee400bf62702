#pragma once

// The command server's view of the service's Settings: how the engine wires the stored
// access password and the XmlSessionSetup settings into THttpCommandServer.

#include "Core/Http/HttpCommandServer.h"
#include "Core/Http/PasswordCache.h"

namespace Core {

class TSettings;

// Verify is TSettings::CheckPassword (the hash runs outside the Settings lock); IsEmpty
// and StoredForm read the stored form under the lock. settings is not owned and must
// outlive every use of the result (the command server's life).
TPasswordCheck SettingsPasswordCheck(TSettings& settings);

// The LAN filter switch and the first day of the accounting month, read under the
// Settings lock.
TSessionSettings ReadSessionSettings(TSettings& settings);

} // namespace Core
