#include "Common/Exceptions.h"
#include "Core/Install.h"
#include "Support/ChildProcess.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace Core;
using Platform::TServiceState;

namespace {

// A service manager whose service reaches the asked state after a number of queries.
class TFakeManager : public Platform::IServiceManager {
public:
  TServiceState State = TServiceState::NotInstalled;
  int QueriesUntilRunning = 1;  // how slow a start is; -1: never
  std::vector<std::string> Calls;

  TServiceState QueryState(const std::string& name) override {
    EXPECT_EQ(name, "QLService");
    if (FPending && --FCountdown == 0) {
      State = *FPending;
      FPending.reset();
    }
    return State;
  }
  void Register(const Platform::TServiceDefinition& d) override {
    Calls.push_back("register " + d.Name + " " + d.DisplayName);
    State = TServiceState::Stopped;
  }
  void Unregister(const std::string& name) override {
    Calls.push_back("unregister " + name);
    State = TServiceState::NotInstalled;
  }
  void Start(const std::string& name) override {
    Calls.push_back("start " + name);
    Schedule(TServiceState::Running);
  }
  void Stop(const std::string& name) override {
    Calls.push_back("stop " + name);
    Schedule(TServiceState::Stopped);
  }

private:
  void Schedule(TServiceState s) {
    if (QueriesUntilRunning < 0) return;
    FPending = s;
    FCountdown = QueriesUntilRunning;
  }
  std::optional<TServiceState> FPending;
  int FCountdown = 0;
};

} // namespace

TEST(Install, SwitchesInAnyCaseAfterEitherPrefix) {
  const std::pair<const char*, TInstallSwitch> cases[] = {
      {"-sinstall", TInstallSwitch::InstallAndStart},  {"/SINSTALL", TInstallSwitch::InstallAndStart},
      {"/sInStAlL", TInstallSwitch::InstallAndStart},  {"-SUNINSTALL", TInstallSwitch::StopAndUninstall},
      {"/suninstall", TInstallSwitch::StopAndUninstall}, {"/INSTALL", TInstallSwitch::Register},
      {"/UNINSTALL", TInstallSwitch::Unregister},      {"sinstall", TInstallSwitch::None},
      {"--sinstall", TInstallSwitch::None},            {"-install", TInstallSwitch::None},
      {"/", TInstallSwitch::None},                     {"", TInstallSwitch::None},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(ParseInstallSwitch(text), expected) << text;
}

TEST(Install, StartWaitsUntilRunningAndAbortsSilentlyWhenItNeverRuns) {
  TFakeManager manager;
  manager.State = TServiceState::Stopped;
  manager.QueriesUntilRunning = 3;
  TSetupManager setup(manager, std::chrono::milliseconds(1), 60);
  setup.StartService();
  EXPECT_TRUE(setup.IsRunning());

  TFakeManager stuck;
  stuck.State = TServiceState::Stopped;
  stuck.QueriesUntilRunning = -1;
  TSetupManager stuckSetup(stuck, std::chrono::milliseconds(1), 5);
  EXPECT_THROW(stuckSetup.StartService(), Common::EAbort);
}
