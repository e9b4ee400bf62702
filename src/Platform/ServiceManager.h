#pragma once

// The system's service manager, as far as the service's own installation needs it.
// Linux: systemd through the systemctl command. Tests put a fake systemctl first on PATH
// or implement this interface directly.

#include <memory>
#include <string>
#include <vector>

namespace Platform {

enum class TServiceState { NotInstalled, Stopped, Starting, Running, Stopping, Failed };

// What the installation writes for the service.
struct TServiceDefinition {
  std::string Name;        // unit name without suffix, e.g. "QLService"
  std::string DisplayName; // one-line description shown by the manager
  std::string Description; // longer text, kept beside it
  std::string Executable;  // absolute path of the program to run
  std::string Arguments;   // command-line arguments, already quoted
  // The service's data folder below /var/lib (e.g. "Marovane/Quillon"): the one place
  // the service may write; the manager creates it with mode 0700. Empty: none.
  std::string StateDirectory;
};

class IServiceManager {
public:
  virtual ~IServiceManager() = default;
  virtual TServiceState QueryState(const std::string& name) = 0;
  // Registers the service so that it starts with the system; does not start it.
  virtual void Register(const TServiceDefinition& definition) = 0;
  // Removes the registration; the service must already be stopped.
  virtual void Unregister(const std::string& name) = 0;
  // Asks the manager to start the service and waits until the service reports that its
  // start sequence has finished (systemd: Type=notify); a start that fails raises with
  // the reason the service reported.
  virtual void Start(const std::string& name) = 0;
  // Asks the manager to stop the service; returns without waiting for it.
  virtual void Stop(const std::string& name) = 0;
};
using IServiceManagerPtr = std::unique_ptr<IServiceManager>;

// The systemd unit file written for a definition: a notify service that restarts after a
// failure (at most 5 starts in 5 minutes), confined to the capabilities, address families
// and writable paths a per-application traffic monitor needs.
std::string SystemdUnitText(const TServiceDefinition& definition);

// Tells the service manager about the service's state, in sd_notify's "KEY=value" lines
// ("READY=1", "STOPPING=1", "STATUS=..."). Nothing when the service was not started by
// one (no NOTIFY_SOCKET). Never throws.
void NotifyServiceManager(const std::string& state);

// Creates a system group unless it exists (groupadd --system); true when it was created.
// Raises when groupadd fails.
bool EnsureSystemGroup(const std::string& name);

// The systemd implementation. Unit files go to unitDir (default /etc/systemd/system, or
// the QUILLON_SYSTEMD_UNIT_DIR environment variable, which tests set).
IServiceManagerPtr CreateSystemServiceManager();

// Runs a program (looked up on PATH when it has no "/") with the given arguments, without
// a shell, and waits for it without time limit. Returns its exit status; a program killed
// by a signal gives 128 + the signal number. Failing to start it raises EOSError.
int RunAndWait(const std::string& program, const std::vector<std::string>& arguments);

// Like RunAndWait, also capturing the program's standard output.
int RunAndCapture(const std::string& program, const std::vector<std::string>& arguments, std::string& output);

} // namespace Platform
