// qlctl: the terminal client of the Quillon service. Exit status 0 on success, 1 when the
// command failed, 2 for a wrong command line; every failure is one line on stderr.

#include "Common/HttpComm/CommonHttpComm.h"
#include "Common/HttpComm/GUIHttpClient.h"
#include "Common/Types/Version.h"
#include "qlctl/Args.h"
#include "qlctl/Commands.h"
#include "qlctl/Reports.h"
#include "qlctl/Table.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;

volatile std::sig_atomic_t GStopRequested = 0;

extern "C" void OnStopSignal(int) { GStopRequested = 1; }

// Live top ends on Ctrl-C or SIGTERM after the current refresh, leaving the last table on
// the screen; SA_RESTART keeps a request in flight from failing with EINTR.
void CatchStopSignals() {
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

Qlctl::TTerminal StdoutTerminal() {
  Qlctl::TTerminal terminal;
  if (!isatty(STDOUT_FILENO)) return terminal;
  terminal.IsTty = true;
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0) {
    terminal.Width = size.ws_col;
    terminal.Height = size.ws_row;
  }
  return terminal;
}

std::string LocalTimeText() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &local);
  return buffer;
}

// Messages may carry a reply body or a system text with line breaks: one line it is.
std::string OneLine(std::string text) {
  for (char& c : text)
    if (c == '\r' || c == '\n') c = ' ';
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

int Fail(const std::string& message) {
  std::cout.flush();
  // The message may carry the service's text: nothing in it may steer the terminal.
  std::cerr << "qlctl: " << Qlctl::TerminalSafe(OneLine(message)) << "\n";
  return EXIT_FAILED;
}

int Run(const Qlctl::TCliOptions& options) {
  using Qlctl::TCommandKind;
  if (options.Command == TCommandKind::Help) {
    std::cout << Qlctl::USAGE_TEXT;
    return 0;
  }
  if (options.Command == TCommandKind::Version) {
    std::cout << "qlctl " << Common::GetVersionText() << "\n";
    return 0;
  }
  if (options.Command == TCommandKind::Discover) return Qlctl::RunDiscover(options, std::cout);

  const std::string password =
      options.PasswordFile.empty() ? std::string() : Qlctl::ReadPasswordFile(options.PasswordFile, &std::cin);
  // A person waits at the terminal: an unreachable host is given up after 5 s.
  Common::THttpClientTimeouts timeouts;
  timeouts.Connect = std::chrono::seconds(5);
  Common::TGUIHttpClient client(options.Host, password, Common::TGUIHttpClient::DefaultPort, timeouts);
  Qlctl::TClientChannel channel(client);

  Qlctl::TRunContext context;
  context.Out = &std::cout;
  context.In = &std::cin;
  context.Password = password;
  context.UsePassword = [&client](const std::string& newPassword) { client.SetPassword(newPassword); };
  context.Terminal = StdoutTerminal;
  context.Now = LocalTimeText;
  context.LocaleDecimalSeparator = Qlctl::LocaleDecimalSeparator();
  auto lastRefresh = std::chrono::steady_clock::now();
  context.WaitNextRefresh = [&lastRefresh] {
    const auto due = lastRefresh + std::chrono::seconds(1);
    while (!GStopRequested && std::chrono::steady_clock::now() < due)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    lastRefresh = std::chrono::steady_clock::now();
    return !GStopRequested;
  };
  if (options.Command == TCommandKind::Top && !options.Once) CatchStopSignals();
  return Qlctl::RunCommand(options, channel, context);
}

} // namespace

int main(int argc, char** argv) {
  // A closed reader (qlctl top | head) shows as a failed write, not as a killing signal.
  std::signal(SIGPIPE, SIG_IGN);

  Qlctl::TCliOptions options;
  try {
    options = Qlctl::ParseArgs(std::vector<std::string>(argv + 1, argv + argc), std::getenv("QLCTL_PASSWORD_FILE"));
  } catch (const Qlctl::EUsageError& e) {
    std::cerr << "qlctl: " << e.what() << " (see qlctl --help)\n";
    return EXIT_USAGE;
  }

  try {
    return Run(options);
  } catch (const Common::EHttpProtocolException& e) {
    return Fail(e.ErrorMessage().empty() ? e.Message() : e.Message() + ": " + e.ErrorMessage());
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
}
