#pragma once

// The service's answers to the console's commands, run on the command server's
// connection threads. Reads the engine's singletons (Settings, the process table) under
// their own locks.

#include "Core/Http/HttpCommandServer.h"

namespace Core {

class TCommandHandlers : public ICommandHandler {
public:
  TSessionSettings SessionSettings() override;
  TSessionLimits DeviceLimits() override;
};

} // namespace Core
