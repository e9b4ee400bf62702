#include "Core/Install.h"

#include "Common/Exceptions.h"

#include <algorithm>
#include <thread>

namespace Core {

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
  if (argument.size() < 2 || (argument[0] != '-' && argument[0] != '/')) return TInstallSwitch::None;
  std::string word = argument.substr(1);
  std::transform(word.begin(), word.end(), word.begin(), [](unsigned char c) { return std::tolower(c); });
  if (word == "sinstall") return TInstallSwitch::InstallAndStart;
  if (word == "suninstall") return TInstallSwitch::StopAndUninstall;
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

void InstallAndStart(const std::string& executable, TSetupManager& setup) {
  if (!setup.IsInstalled()) RunChild(executable, "/INSTALL");
  if (setup.IsInstalled()) setup.StartService();
}

void StopAndUninstall(const std::string& executable, TSetupManager& setup) {
  if (!setup.IsInstalled()) return;
  if (setup.IsRunning()) setup.StopService();
  RunChild(executable, "/UNINSTALL");
}

void RegisterService(Platform::IServiceManager& manager, const std::string& executable) {
  manager.Register({SERVICE_NAME, SERVICE_DISPLAY_NAME, SERVICE_DESCRIPTION, executable, ""});
}

void UnregisterService(Platform::IServiceManager& manager) { manager.Unregister(SERVICE_NAME); }

} // namespace Core
