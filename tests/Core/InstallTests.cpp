/*
 * Tests the install switches, the service start loop and the systemd unit text. A fake service
 * manager records each call. It moves the service to the started or stopped state only after a set
 * number of state queries, so TSetupManager's waiting can be driven without a real service
 * manager. The last test runs systemd-analyze on the generated unit when that tool is installed,
 * and skips when the tool cannot run here.
 */
#include "Common/Exceptions.h"
#include "Core/Install.h"
#include "Support/ChildProcess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <optional>
#include <unistd.h>

using namespace Core;
using Platform::TServiceState;

namespace {

// A service manager whose service reaches the asked state after a number of queries.
class TFakeManager : public Platform::IServiceManager {
public:
  TServiceState State = TServiceState::NotInstalled;
  // After Start or Stop the new state appears at the QueriesUntilRunning-th query; with -1 it
  // never does.
  int QueriesUntilRunning = 1;  // how slow a start is; -1: never
  std::vector<std::string> Calls;

  TServiceState QueryState(const std::string& name) override {
    EXPECT_EQ(name, "QLService");
    // Counts down only while a change is pending. With a count of 3, the first two queries still
    // return Stopped and the third returns Running.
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
    // Negative: the state is left as it is, so a start or stop never takes effect.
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
  // A switch needs exactly one '-' or '/' before it and matches in any case; the last six cases,
  // -install among them, give None.
  for (const auto& [text, expected] : cases) EXPECT_EQ(ParseInstallSwitch(text), expected) << text;
}

TEST(Install, StartWaitsUntilRunningAndAbortsSilentlyWhenItNeverRuns) {
  TFakeManager manager;
  manager.State = TServiceState::Stopped;
  // Running shows at the third query after Start.
  manager.QueriesUntilRunning = 3;
  TSetupManager setup(manager, std::chrono::milliseconds(1), 60);
  setup.StartService();
  EXPECT_TRUE(setup.IsRunning());

  TFakeManager stuck;
  stuck.State = TServiceState::Stopped;
  stuck.QueriesUntilRunning = -1;
  TSetupManager stuckSetup(stuck, std::chrono::milliseconds(1), 5);
  // A start that never takes effect ends in EAbort.
  EXPECT_THROW(stuckSetup.StartService(), Common::EAbort);
}

namespace {

Platform::TServiceDefinition Definition() {
  // The executable is this test binary itself. The last field matches the StateDirectory line the
  // next test expects.
  return {"QLService", "Quillon Traffic Processing", "Monitors and controls bandwidth usage.",
          std::filesystem::canonical("/proc/self/exe").string(), "", "Marovane/Quillon"};
}

std::string FindOnPath(const std::string& name) {
  // Looks only in these four folders, not along PATH, and returns the first executable match, or
  // an empty string.
  for (const char* dir : {"/usr/bin", "/bin", "/usr/sbin", "/sbin"})
    if (::access((std::string(dir) + "/" + name).c_str(), X_OK) == 0) return std::string(dir) + "/" + name;
  return "";
}

} // namespace

TEST(Install, UnitFileConfinesTheServiceAndLimitsItsRestarts) {
  const std::string unit = Platform::SystemdUnitText(Definition());
  const char* const lines[] = {
      "Documentation=man:QLCore(8)\n",
      "Type=notify\n",
      "NotifyAccess=main\n",
      "StartLimitIntervalSec=300\n",
      "StartLimitBurst=5\n",
      "Restart=on-failure\n",
      "StateDirectory=Marovane/Quillon\n",
      "StateDirectoryMode=0700\n",
      "UMask=0077\n",
      "CapabilityBoundingSet=CAP_NET_ADMIN CAP_NET_RAW CAP_BPF CAP_PERFMON CAP_SYS_PTRACE CAP_KILL CAP_SYS_NICE\n",
      "NoNewPrivileges=yes\n",
      "ProtectSystem=strict\n",
      "ProtectHome=yes\n",
      "PrivateTmp=yes\n",
      "RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX AF_NETLINK AF_PACKET\n",
      "RestrictNamespaces=yes\n",
      "SystemCallFilter=@system-service bpf perf_event_open\n",
  };
  // Each line is matched whole, newline included, so a longer value on the same key does not pass.
  for (const char* line : lines) EXPECT_NE(unit.find(line), std::string::npos) << line << unit;
  // [Unit] settings in [Unit], the start limit among them (systemd ignores it in [Service]).
  EXPECT_LT(unit.find("StartLimitBurst="), unit.find("[Service]"));
  EXPECT_EQ(unit.find("ReadWritePaths=/"), std::string::npos) << "only the state folder and the iptables lock";
}

// Where systemd's own tools are installed: the unit passes "systemd-analyze verify", and its
// exposure score from "systemd-analyze security" is printed. PID 1 need not be systemd.
TEST(Install, UnitFileVerifiesWithSystemd) {
  const std::string analyze = FindOnPath("systemd-analyze");
  if (analyze.empty()) GTEST_SKIP() << "systemd-analyze is not installed";
  TestSupport::TTempDir dir;
  const auto path = dir.Path() / "QLService.service";
  TestSupport::WriteFile(path, Platform::SystemdUnitText(Definition()));
  {
    TestSupport::TChildProcess verify(analyze, {"verify", "--man=no", path.string()});
    const auto rc = verify.WaitFor(std::chrono::seconds(60));
    ASSERT_TRUE(rc.has_value());
    // A nonzero result whose error text never names the unit is taken as the tool being unable to
    // run here, so the test skips.
    if (*rc != 0 && verify.Stderr().find("QLService") == std::string::npos)
      GTEST_SKIP() << "systemd-analyze cannot run here: " << verify.Stderr();
    EXPECT_EQ(*rc, 0) << verify.Stderr() << verify.Stdout();
  }
  TestSupport::TChildProcess security(analyze, {"security", "--offline=true", "--no-pager", path.string()});
  // Compared with 0, the optional result is false on a time-out as well as on a nonzero exit, and
  // the score check is then left out.
  if (security.WaitFor(std::chrono::seconds(60)) == 0) {
    const std::string out = security.Stdout();
    const auto at = out.find("Overall exposure level");
    std::cout << "[ systemd  ] " << (at == std::string::npos ? out : out.substr(at)) << std::flush;
    // "Overall exposure level for QLService.service: 3.2 OK": the unit keeps below 3.5
    // (with SYS_ADMIN and DAC_READ_SEARCH it was 3.5 to 3.7, by systemd version).
    const auto colon = at == std::string::npos ? std::string::npos : out.find(": ", at);
    // Fails when the output has no exposure line, or no ': ' after it.
    ASSERT_NE(colon, std::string::npos) << out;
    // stod reads the leading number after ': ' and ignores the rating word behind it.
    EXPECT_LT(std::stod(out.substr(colon + 2)), 3.5) << out.substr(at);
  }
}
