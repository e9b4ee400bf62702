#pragma once

// Installation of QLCore as a system service: the "sinstall" and "suninstall" switches.
// The registration itself happens in a child run of this same executable with the
// switches "/INSTALL /SILENT" or "/UNINSTALL /SILENT", as the service framework would do.

#include "Platform/ServiceManager.h"

#include <chrono>
#include <functional>
#include <ostream>
#include <string>

namespace Core {

// The service's name: the service module's class name without its leading "T".
constexpr const char* SERVICE_NAME = "QLService";
constexpr const char* SERVICE_DISPLAY_NAME = "Quillon Traffic Processing";
constexpr const char* SERVICE_DESCRIPTION = "Monitors and controls bandwidth usage.";
// The system group whose members may use the service from this machine without its
// password. Created by "sinstall", left in place by "suninstall".
constexpr const char* SERVICE_GROUP = "quillon";
// The data folder as the service manager knows it: DEFAULT_DATA_DIR below /var/lib.
constexpr const char* SERVICE_STATE_DIRECTORY = "Marovane/Quillon";

// Drives the service manager. Does not own it.
class TSetupManager {
public:
  explicit TSetupManager(Platform::IServiceManager& manager,
                         std::chrono::milliseconds waitStep = std::chrono::seconds(1), int maxWaits = 60);

  bool IsInstalled();
  bool IsRunning();
  // Start / stop, then wait up to maxWaits steps for the state; still not there: EAbort.
  void StartService();
  void StopService();

private:
  void WaitForState(Platform::TServiceState wanted);

  Platform::IServiceManager& FManager;
  std::chrono::milliseconds FWaitStep;
  int FMaxWaits;
};

// What a command-line switch asks for.
enum class TInstallSwitch { None, InstallAndStart, StopAndUninstall, Register, Unregister };

// Recognises "sinstall" and "suninstall" after "-" or "/" in any letter case, and the
// framework's own "/INSTALL" and "/UNINSTALL" of the child run.
TInstallSwitch ParseInstallSwitch(const std::string& argument);

// Creates a system group unless it exists; true when it was created.
using TEnsureGroup = std::function<bool(const std::string& name)>;

// "sinstall": registers the service through a child run of executable unless it is
// installed already, creates SERVICE_GROUP, then starts the service and returns once its
// start sequence has finished (a failed start raises with its reason). Tells out how to
// join the group.
void InstallAndStart(const std::string& executable, TSetupManager& setup, std::ostream& out,
                     const TEnsureGroup& ensureGroup = Platform::EnsureSystemGroup);
// "suninstall": stops the service when it runs and removes it; nothing when absent. The
// group stays: its members and other uses of it are the administrator's. True when the
// service was there and is removed now.
bool StopAndUninstall(const std::string& executable, TSetupManager& setup);

// The service as the manager registers it, running executable (an absolute path). The
// packages' unit file is written from the same definition (packaging/QLServiceUnit.cpp).
Platform::TServiceDefinition ServiceDefinition(const std::string& executable);

// The child runs: register or remove the service's definition.
void RegisterService(Platform::IServiceManager& manager, const std::string& executable);
void UnregisterService(Platform::IServiceManager& manager);

} // namespace Core
