// QLCore: the traffic-processing service. Runs in the foreground (systemd's Type=notify:
// READY=1 once the whole start sequence has run); SIGTERM or SIGINT stops it in order, a
// second one during a hung stop ends it at once.

#include "Common/Exceptions.h"
#include "Common/Types/Version.h"
#include "Core/Install.h"
#include "Core/Options.h"
#include "Core/Service.h"
#include "Platform/ServiceManager.h"

#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <pthread.h>
#include <thread>
#include <unistd.h>

namespace {

// Exit status for a bad command line, distinct from the 1 returned by a failed install action or a
// failed start.
constexpr int EXIT_USAGE = 2;

const char* const USAGE =
    "Usage: QLCore [options]\n"
    "       QLCore sinstall | suninstall    (with a - or / prefix, any letter case)\n"
    "\n"
    "Options:\n"
    "  --data-dir DIR        database folder (default /var/lib/Marovane/Quillon)\n"
    "  --config FILE         configuration file holding [Parameters] LocalOnly\n"
    "                        (default /etc/quillon/QLService.conf; without it, or\n"
    "                        without LocalOnly=0, loopback only)\n"
    "  --port N              HTTP command and UDP discovery port (default 8702)\n"
    "  --backend linux|sim   packet diversion backend (default linux; sim is a simulated\n"
    "                        network for tests)\n"
    "  --version             print the version and exit\n"
    "  --help                print this text and exit\n";

struct TCommandLine {
  Core::TServiceOptions Options;
  Core::TInstallSwitch Switch = Core::TInstallSwitch::None;
  bool ShowVersion = false;
  bool ShowHelp = false;
};

// Prints the message and the whole usage text to standard error, then ends the process, so code
// after a call never runs.
[[noreturn]] void UsageError(const std::string& message) {
  std::cerr << "QLCore: " << message << "\n" << USAGE;
  std::exit(EXIT_USAGE);
}

// Reads arguments left to right. A repeated option overrides the earlier value, and the last
// install switch given wins. Help and version are only flagged here; main acts on them.
TCommandLine ParseCommandLine(int argc, char** argv) {
  TCommandLine result;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Takes the next argument as this option's value by advancing i, so the loop skips it. A
    // missing value ends the program with a usage error.
    const auto value = [&]() -> std::string {
      if (i + 1 >= argc) UsageError("option " + arg + " needs a value");
      return argv[++i];
    };
    if (arg == "--data-dir") {
      result.Options.DataDir = value();
      // Only the data folder rejects an empty value; an empty --config is kept as given.
      if (result.Options.DataDir.empty()) UsageError("--data-dir needs a folder");
    } else if (arg == "--config") {
      result.Options.ConfigFile = value();
    } else if (arg == "--port") {
      const std::string text = value();
      unsigned port = 0;
      const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
      // The number must use up the whole text: "80x" fails the end check, while "0" and "70000"
      // fail the range check.
      if (ec != std::errc() || end != text.data() + text.size() || port == 0 || port > 65535)
        UsageError("--port needs a number from 1 to 65535, not \"" + text + "\"");
      result.Options.Port = static_cast<uint16_t>(port);
    } else if (arg == "--backend") {
      const std::string text = value();
      if (text == "linux") result.Options.Backend = Core::TBackendKind::Linux;
      else if (text == "sim") result.Options.Backend = Core::TBackendKind::Sim;
      else UsageError("--backend must be linux or sim, not \"" + text + "\"");
    } else if (arg == "--version") {
      result.ShowVersion = true;
    } else if (arg == "--help" || arg == "-h") {
      result.ShowHelp = true;
    } else if (auto sw = Core::ParseInstallSwitch(arg); sw != Core::TInstallSwitch::None) {
      result.Switch = sw;
    } else if (arg == "/SILENT" || arg == "/silent") {
      // The framework's own switch: the child runs never ask anything anyway.
    } else {
      UsageError("unknown argument \"" + arg + "\"");
    }
  }
  return result;
}

// Prefers the kernel's link to the running binary. If that cannot be read, falls back to argv0
// made absolute against the current directory.
std::string OwnExecutable(const char* argv0) {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::absolute(argv0).string() : path.string();
}

// Runs one install action and turns its outcome into the exit status: 0 on success, 1 on any
// exception, with the message printed except for EAbort.
int RunInstallSwitch(const TCommandLine& cmd, const char* argv0) {
  try {
    auto manager = Platform::CreateSystemServiceManager();
    const std::string exe = OwnExecutable(argv0);
    Core::TSetupManager setup(*manager);
    switch (cmd.Switch) {
    case Core::TInstallSwitch::InstallAndStart: Core::InstallAndStart(exe, setup, std::cout); break;
    case Core::TInstallSwitch::StopAndUninstall:
      if (Core::StopAndUninstall(exe, setup))
        std::cout << "QLCore: " << Core::SERVICE_NAME << " is removed; the group \"" << Core::SERVICE_GROUP
                << "\" is left in place (groupdel " << Core::SERVICE_GROUP << " removes it)\n";
      break;
    case Core::TInstallSwitch::Register: Core::RegisterService(*manager, exe); break;
    case Core::TInstallSwitch::Unregister: Core::UnregisterService(*manager); break;
    case Core::TInstallSwitch::None: break;
    }
    return 0;
  } catch (const Common::EAbort&) {
    return 1; // the wait for the service ran out: ends without a message
  } catch (const std::exception& e) {
    std::cerr << "QLCore: " << e.what() << "\n";
    return 1;
  }
}

// Runs the service until a stop signal. Signals are blocked in every thread and taken
// here with sigwait, so no handler runs in an arbitrary thread.
int RunService(Core::TServiceOptions options) {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  // SIGUSR1 is blocked as well, so the stopper thread's pthread_kill is taken only by sigwait
  // here.
  sigaddset(&signals, SIGUSR1); // the stopping thread's "done"
  // The mask must be set before the service creates threads, since new threads inherit it.
  // Otherwise a SIGTERM could land in one of them and end the process with the default action.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  // With SIGPIPE ignored, writing to a closed socket fails with EPIPE instead of ending the
  // process.
  std::signal(SIGPIPE, SIG_IGN);

  Core::TQLService service(std::move(options));
  bool started = false;
  // Start failure is reported through the out parameter, with the text kept for StartError.
  service.ServiceStart(started);
  if (!started) {
    // systemd shows the status beside the failed start; the journal has the full text.
    Platform::NotifyServiceManager("STATUS=Start failed: " + service.StartError());
    return 1;
  }
  Platform::NotifyServiceManager("READY=1\nSTATUS=Monitoring traffic");

  int sig = 0;
  // A SIGUSR1 arriving before any stop request is ignored, and the loop waits on for SIGTERM or
  // SIGINT.
  do {
    sigwait(&signals, &sig);
  } while (sig == SIGUSR1);

  Platform::NotifyServiceManager("STOPPING=1\nSTATUS=Stopping");
  // Stop on another thread so that a second signal can still end a stop that hangs.
  const pthread_t mainThread = pthread_self();
  // Captures service by reference; the join below keeps the service alive until ServiceStop
  // returns.
  std::thread stopper([&] {
    bool stopped = true;
    service.ServiceStop(stopped);
    // Wakes the main thread's second sigwait once ServiceStop has returned.
    pthread_kill(mainThread, SIGUSR1);
  });
  // Returns on whichever comes first: SIGUSR1 from a finished stop, or a second SIGTERM or SIGINT.
  sigwait(&signals, &sig);
  if (sig != SIGUSR1) {
    // The message goes out with a plain write, and _Exit then ends the process without running
    // destructors or exit handlers. This leaves the still-running stopper and the service object
    // untouched.
    static const char msg[] = "QLCore: second stop signal, ending at once\n";
    [[maybe_unused]] ssize_t n = write(STDERR_FILENO, msg, sizeof msg - 1);
    std::_Exit(1);
  }
  stopper.join();
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  // Help takes precedence over version, and both over install switches and running the service,
  // whatever order they were given in.
  const TCommandLine cmd = ParseCommandLine(argc, argv);
  if (cmd.ShowHelp) {
    std::cout << USAGE;
    return 0;
  }
  if (cmd.ShowVersion) {
    std::cout << Common::GetVersionText() << "\n";
    return 0;
  }
  // argv[0] is needed only as the fallback path to the executable.
  if (cmd.Switch != Core::TInstallSwitch::None) return RunInstallSwitch(cmd, argv[0]);
  return RunService(cmd.Options);
}
