#include "Common/Exceptions.h"
#include "Platform/ServiceManager.h"

#include <cstdlib>
#include <grp.h>
#include <systemd/sd-daemon.h>
#include <vector>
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
      out << SystemdUnitText(d);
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

  void Start(const std::string& name) override {
    // Type=notify: systemctl returns once the service has sent READY=1, or fails when it
    // ended before that.
    std::string ignored;
    if (RunAndCapture("systemctl", {"start", Unit(name)}, ignored) == 0) return;
    std::string status;
    RunAndCapture("systemctl", {"show", "--property=StatusText", "--value", Unit(name)}, status);
    while (!status.empty() && (status.back() == '\n' || status.back() == ' ')) status.pop_back();
    throw Common::Exception(Unit(name) + " did not start" + (status.empty() ? std::string() : ": " + status) +
                            " (see \"journalctl -u " + Unit(name) + "\")");
  }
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

std::string SystemdUnitText(const TServiceDefinition& d) {
  std::ostringstream out;
  out << "# " << d.Description << "\n"
      << "[Unit]\n"
      << "Description=" << d.DisplayName << "\n"
      << "Documentation=man:QLCore(8)\n"
      << "After=network-online.target\n"
      << "Wants=network-online.target\n"
      // A start that cannot succeed (port in use, no packet access) is not retried for
      // ever: after 5 starts in 5 minutes the unit stays failed until started by hand.
      << "StartLimitIntervalSec=300\n"
      << "StartLimitBurst=5\n\n"
      << "[Service]\n"
      // READY=1 comes after the whole start sequence, so "systemctl start" (and sinstall)
      // report a start only when the engine runs, and a failed start with its reason.
      << "Type=notify\n"
      << "NotifyAccess=main\n"
      // iptables takes its lock in /run, which is read-only below; the lock file must
      // exist beforehand (the "+" runs this one command outside the sandbox).
      << "ExecStartPre=+/usr/bin/touch /run/xtables.lock\n"
      << "ExecStart=\"" << d.Executable << "\"" << (d.Arguments.empty() ? "" : " ") << d.Arguments << "\n"
      // A fatal internal error ends the process with a non-zero code and the event log
      // promises a restart: systemd keeps that promise, within the start limit.
      << "Restart=on-failure\n"
      << "RestartSec=5\n"
      << "TimeoutStartSec=120\n"
      << "TimeoutStopSec=30\n"
      << "UMask=0077\n";
  if (!d.StateDirectory.empty())
    out << "StateDirectory=" << d.StateDirectory << "\n"
        << "StateDirectoryMode=0700\n";
  out << "ReadWritePaths=-/run/xtables.lock\n"
      // What the engine does as root, and nothing more: netfilter rules, NFQUEUE, NFLOG
      // and conntrack, socket marks and the forced receive buffers (NET_ADMIN); AF_PACKET
      // capture, raw re-injection and iptables' own raw socket (NET_RAW); BPF programs on
      // the cgroup root and a raw tracepoint (BPF, PERFMON; on kernels before 5.8 BPF
      // would need SYS_ADMIN, and the engine falls back to conntrack there);
      // /proc/<pid>/exe of every user's processes, their sockets through
      // /proc/<pid>/fdinfo and pidfd_getfd (SYS_PTRACE); ending processes (KILL); raising
      // the shaping timer thread to the lowest real-time priority, and giving back the
      // normal priority after a usage report ran below it (SYS_NICE). Real-time is
      // therefore not restricted: a 1-ms timer in the fair scheduler waits out other
      // threads' time slices. Not SYS_ADMIN: the rules are changed from the service's own
      // network namespace, which it never enters again (setns would need it), so no
      // namespace is used at all. Not DAC_READ_SEARCH: /proc/<pid>/fd is not listed.
      << "CapabilityBoundingSet=CAP_NET_ADMIN CAP_NET_RAW CAP_BPF CAP_PERFMON CAP_SYS_PTRACE CAP_KILL CAP_SYS_NICE\n"
      << "NoNewPrivileges=yes\n"
      << "ProtectSystem=strict\n"
      << "ProtectHome=yes\n"
      << "PrivateTmp=yes\n"
      << "PrivateDevices=yes\n"
      << "PrivateMounts=yes\n"
      << "ProtectKernelTunables=yes\n"
      << "ProtectKernelModules=yes\n"
      << "ProtectKernelLogs=yes\n"
      << "ProtectControlGroups=yes\n"
      << "ProtectClock=yes\n"
      << "ProtectHostname=yes\n"
      << "RestrictNamespaces=yes\n"
      << "RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX AF_NETLINK AF_PACKET\n"
      << "RestrictSUIDSGID=yes\n"
      << "LockPersonality=yes\n"
      << "MemoryDenyWriteExecute=yes\n"
      << "SystemCallArchitectures=native\n"
      << "SystemCallFilter=@system-service bpf perf_event_open\n"
      << "SystemCallErrorNumber=EPERM\n\n"
      << "[Install]\n"
      << "WantedBy=multi-user.target\n";
  return out.str();
}

void NotifyServiceManager(const std::string& state) { sd_notify(0, state.c_str()); }

bool EnsureSystemGroup(const std::string& name) {
  struct group entry {};
  struct group* found = nullptr;
  std::vector<char> buffer(16384);
  if (getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) return false;
  int rc = 0;
  try {
    rc = RunAndWait("groupadd", {"--system", name});
  } catch (const Common::EOSError&) {
    // Not on PATH (a root shell without the sbin folders).
    rc = RunAndWait("/usr/sbin/groupadd", {"--system", name});
  }
  // 9: the group exists (created meanwhile).
  if (rc != 0 && rc != 9)
    throw Common::Exception("\"groupadd --system " + name + "\" failed with exit code " + std::to_string(rc));
  return rc == 0;
}

IServiceManagerPtr CreateSystemServiceManager() {
  const char* dir = std::getenv("QUILLON_SYSTEMD_UNIT_DIR");
  return std::make_unique<TSystemdServiceManager>(dir && *dir ? dir : "/etc/systemd/system");
}

} // namespace Platform
