/*
 * Drives installation and removal of the service through an abstract service manager.
 * TSetupManager starts or stops the unit and polls its state, and ParseInstallSwitch maps a
 * command-line word to an action. InstallAndStart and StopAndUninstall combine these with a child
 * run of the same executable, which registers or removes the definition. The definition names the
 * state directory, which is checked at compile time against the default data folder.
 */
#include "Core/Install.h"

#include "Common/Exceptions.h"
#include "Core/Options.h"

#include <algorithm>
#include <string_view>
#include <thread>

namespace Core {

// Compilation fails if the default data folder and the service's state directory diverge.
static_assert(std::string_view(DEFAULT_DATA_DIR) == std::string_view("/var/lib/Marovane/Quillon") &&
                  std::string_view(SERVICE_STATE_DIRECTORY) == std::string_view("Marovane/Quillon"),
              "the unit's StateDirectory must be the default data folder");

using Platform::TServiceState;

TSetupManager::TSetupManager(Platform::IServiceManager& manager, std::chrono::milliseconds waitStep, int maxWaits)
    : FManager(manager), FWaitStep(waitStep), FMaxWaits(maxWaits) {}

bool TSetupManager::IsInstalled() { return FManager.QueryState(SERVICE_NAME) != TServiceState::NotInstalled; }

bool TSetupManager::IsRunning() { return FManager.QueryState(SERVICE_NAME) == TServiceState::Running; }

void TSetupManager::StartService() {
  FManager.Start(SERVICE_NAME);
  WaitForState(TServiceState::Running);
}

void TSetupManager::StopService() {
  FManager.Stop(SERVICE_NAME);
  WaitForState(TServiceState::Stopped);
}

void TSetupManager::WaitForState(TServiceState wanted) {
  // Each step sleeps before it queries, so with the defaults (1 s, 60 steps) the state is polled
  // 60 times over about a minute, never right after the start or stop call.
  for (int i = 0; i < FMaxWaits; ++i) {
    std::this_thread::sleep_for(FWaitStep);
    const TServiceState state = FManager.QueryState(SERVICE_NAME);
    if (state == wanted) return;
    // A unit that failed has stopped too.
    if (wanted == TServiceState::Stopped && state == TServiceState::Failed) return;
  }
  throw Common::EAbort();
}

TInstallSwitch ParseInstallSwitch(const std::string& argument) {
  // A lone '-' or '/', or a word that starts with neither, is no switch.
  if (argument.size() < 2 || (argument[0] != '-' && argument[0] != '/')) return TInstallSwitch::None;
  std::string word = argument.substr(1);
  std::transform(word.begin(), word.end(), word.begin(), [](unsigned char c) { return std::tolower(c); });
  if (word == "sinstall") return TInstallSwitch::InstallAndStart;
  if (word == "suninstall") return TInstallSwitch::StopAndUninstall;
  // The framework's own words count only after '/': '/Install' registers, while '-install' gives
  // None.
  if (argument[0] == '/' && word == "install") return TInstallSwitch::Register;
  if (argument[0] == '/' && word == "uninstall") return TInstallSwitch::Unregister;
  return TInstallSwitch::None;
}

namespace {

void RunChild(const std::string& executable, const char* frameworkSwitch) {
  const int rc = Platform::RunAndWait(executable, {frameworkSwitch, "/SILENT"});
  if (rc != 0)
    throw Common::Exception("\"" + executable + "\" " + frameworkSwitch + " /SILENT failed with exit code " +
                            std::to_string(rc));
}

} // namespace

void InstallAndStart(const std::string& executable, TSetupManager& setup, std::ostream& out,
                     const TEnsureGroup& ensureGroup) {
  // A child run registers the service; a nonzero exit code raises from RunChild.
  if (!setup.IsInstalled()) RunChild(executable, "/INSTALL");
  // If the child exited with 0 and the service is still absent, nothing more happens: no group is
  // created and nothing starts.
  if (!setup.IsInstalled()) return;
  // Before the start: the service looks the group up when it admits local users.
  const bool created = ensureGroup(SERVICE_GROUP);
  out << "QLCore: " << (created ? "created the group \"" : "the group \"") << SERVICE_GROUP << "\" "
      << (created ? "; its" : "exists; its") << " members may use the service from this machine without a "
      << "password. Add a user with: usermod -aG " << SERVICE_GROUP << " USER (effective at the user's next login)\n";
  setup.StartService();
  out << "QLCore: " << SERVICE_NAME << " has started\n";
}

bool StopAndUninstall(const std::string& executable, TSetupManager& setup) {
  if (!setup.IsInstalled()) return false;
  // A service that is stopped or failed is removed without a stop request.
  if (setup.IsRunning()) setup.StopService();
  RunChild(executable, "/UNINSTALL");
  return true;
}

Platform::TServiceDefinition ServiceDefinition(const std::string& executable) {
  return {SERVICE_NAME, SERVICE_DISPLAY_NAME, SERVICE_DESCRIPTION, executable, "", SERVICE_STATE_DIRECTORY};
}

void RegisterService(Platform::IServiceManager& manager, const std::string& executable) {
  manager.Register(ServiceDefinition(executable));
}

void UnregisterService(Platform::IServiceManager& manager) { manager.Unregister(SERVICE_NAME); }

} // namespace Core
