#pragma once

// The service module: owns the one TMainClass while the service runs. The service
// control thread (main() on Linux) only starts and stops it.

#include "Core/Main.h"
#include "Core/Options.h"

#include <memory>
#include <string>

namespace Core {

class TQLService {
public:
  explicit TQLService(TServiceOptions options) : FOptions(std::move(options)) {}
  ~TQLService();

  // Reads LocalOnlyMode from the configuration file, then creates TMainClass. Any
  // failure goes to the system event log as "Unexpected startup error occurred. Error
  // message: %1" (event 0xC0000001) and Started becomes false.
  void ServiceStart(bool& Started);
  // Frees TMainClass. A failure goes to the event log as "Unexpected shutdown error
  // occurred. Error message: %1" (event 0xC0000002); Stopped stays true.
  void ServiceStop(bool& Stopped);
  // System shutdown stops the engine the same way.
  void ServiceShutdown();

  // The message of the last failed start; empty after a successful one.
  const std::string& StartError() const { return FStartError; }
  TMainClass* MainClass() const { return FMainClass.get(); }
  const TServiceOptions& Options() const { return FOptions; }

private:
  TServiceOptions FOptions;
  std::unique_ptr<TMainClass> FMainClass;
  std::string FStartError;
};

} // namespace Core
