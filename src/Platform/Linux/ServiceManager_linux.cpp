#include "Common/Exceptions.h"
#include "Platform/ServiceManager.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace Platform {

namespace {

// systemd through systemctl: the unit file is ours to write, everything else is asked of
// systemctl so that a fake one on PATH can stand in for it in tests.
class TSystemdServiceManager : public IServiceManager {
public:
  explicit TSystemdServiceManager(std::filesystem::path unitDir) : FUnitDir(std::move(unitDir)) {}

  TServiceState QueryState(const std::string& name) override {
    if (!std::filesystem::exists(UnitPath(name))) return TServiceState::NotInstalled;
    std::string out;
    Systemctl({"show", "--property=ActiveState", "--value", Unit(name)}, &out);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ')) out.pop_back();
    if (out == "active" || out == "reloading") return TServiceState::Running;
    if (out == "activating") return TServiceState::Starting;
    if (out == "deactivating") return TServiceState::Stopping;
    if (out == "failed") return TServiceState::Failed;
    return TServiceState::Stopped;
  }

  void Register(const TServiceDefinition& d) override {
    std::filesystem::create_directories(FUnitDir);
    const auto path = UnitPath(d.Name);
    const auto temp = path.string() + ".tmp";
    {
      std::ofstream out(temp, std::ios::trunc);
      if (!out) Common::RaiseLastOSError("Cannot write " + temp);
      out << "# " << d.Description << "\n"
          << "[Unit]\n"
          << "Description=" << d.DisplayName << "\n"
          << "After=network-online.target\n"
          << "Wants=network-online.target\n\n"
          << "[Service]\n"
          << "Type=simple\n"
          << "ExecStart=\"" << d.Executable << "\"" << (d.Arguments.empty() ? "" : " ") << d.Arguments << "\n"
          // A fatal internal error ends the process with a non-zero code and the event
          // log promises a restart: systemd keeps that promise.
          << "Restart=on-failure\n"
          << "RestartSec=5\n"
          << "TimeoutStopSec=30\n\n"
          << "[Install]\n"
          << "WantedBy=multi-user.target\n";
      out.close();
      if (!out) Common::RaiseLastOSError("Cannot write " + temp);
    }
    std::filesystem::rename(temp, path);
    Systemctl({"daemon-reload"});
    Systemctl({"enable", Unit(d.Name)});
  }

  void Unregister(const std::string& name) override {
    Systemctl({"disable", Unit(name)});
    std::error_code ec;
    std::filesystem::remove(UnitPath(name), ec);
    if (ec) throw Common::EOSError("Cannot remove " + UnitPath(name).string(), ec.value());
    Systemctl({"daemon-reload"});
  }

  void Start(const std::string& name) override { Systemctl({"start", "--no-block", Unit(name)}); }
  void Stop(const std::string& name) override { Systemctl({"stop", "--no-block", Unit(name)}); }

private:
  static std::string Unit(const std::string& name) { return name + ".service"; }
  std::filesystem::path UnitPath(const std::string& name) const { return FUnitDir / Unit(name); }

  static void Systemctl(const std::vector<std::string>& args, std::string* output = nullptr) {
    std::string captured;
    const int rc = RunAndCapture("systemctl", args, captured);
    if (output) *output = captured;
    // "show" reports the state even for units that are not loaded; every other verb
    // failing is an error the user must see.
    if (rc != 0) {
      std::ostringstream cmd;
      cmd << "systemctl";
      for (const auto& a : args) cmd << ' ' << a;
      throw Common::Exception("\"" + cmd.str() + "\" failed with exit code " + std::to_string(rc));
    }
  }

  std::filesystem::path FUnitDir;
};

} // namespace

IServiceManagerPtr CreateSystemServiceManager() {
  const char* dir = std::getenv("QUILLON_SYSTEMD_UNIT_DIR");
  return std::make_unique<TSystemdServiceManager>(dir && *dir ? dir : "/etc/systemd/system");
}

} // namespace Platform
