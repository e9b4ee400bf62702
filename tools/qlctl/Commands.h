#pragma once

// Runs one parsed qlctl command against a service: which protocol commands it sends, with
// which values, and what it prints. Failures are exceptions (the service's message for a
// failed command); main turns them into one line on standard error.

#include "Common/Format.h"
#include "Common/HttpComm/GUIHttpClient.h"
#include "qlctl/Args.h"
#include "qlctl/Records.h"

#include <cstddef>
#include <functional>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

namespace Qlctl {

// The service end: TGUIHttpClient in the program, a recording fake in the tests. Send
// returns the reply with the cursor at root, or throws.
class ICommandChannel {
public:
  virtual ~ICommandChannel() = default;
  virtual Common::TCommandReader& Send(Common::TXMLCommand command, const std::vector<std::string>& names = {},
                                       const std::vector<Common::TCommandValue>& values = {}) = 0;
};

// ICommandChannel over the console's HTTP client; the client is not owned.
class TClientChannel : public ICommandChannel {
public:
  explicit TClientChannel(Common::TGUIHttpClient& client) : FClient(client) {}
  Common::TCommandReader& Send(Common::TXMLCommand command, const std::vector<std::string>& names,
                               const std::vector<Common::TCommandValue>& values) override;

private:
  Common::TGUIHttpClient& FClient;
};

// The output terminal as seen at one refresh; 0 sizes when not a terminal.
struct TTerminal {
  bool IsTty = false;
  std::size_t Width = 0;
  std::size_t Height = 0;
};

struct TRunContext {
  std::ostream* Out = nullptr;
  Common::TFormatSettings Format;
  std::function<TTerminal()> Terminal = [] { return TTerminal{}; };
  // Local time text for top's summary, "YYYY-MM-DD HH:MM:SS".
  std::function<std::string()> Now;
  // Returns once the next refresh is due (about a second after the last one began), or
  // false when top should stop (a signal). Not called with --once.
  std::function<bool()> WaitNextRefresh = [] { return false; };
  // The password this session logged in with: the service's stored one, which settings
  // sends back unchanged. UsePassword switches the session to a new one.
  std::string Password;
  std::function<void(const std::string&)> UsePassword;
  // Standard input, for a new password given as "-".
  std::istream* In = nullptr;
  // The user's locale's, for usage reports only (sizes, the CSV separator); tables, JSON
  // and CSV for scripts keep ".".
  std::string LocaleDecimalSeparator = ".";
};

// Everything but Help, Version and Discover. Returns the exit code (0).
int RunCommand(const TCliOptions& options, ICommandChannel& channel, TRunContext& context);

// Asks for services by the discovery datagram: broadcast to port 8702, or only the host
// (an IP address) and port of --host when it was given. Prints one name per line; fails
// when nobody answered.
int RunDiscover(const TCliOptions& options, std::ostream& out);

// The process with that id in a fresh process table, or an Exception naming the id.
TProcessRecord FindProcess(ICommandChannel& channel, std::uint32_t pid);

// The password in the file: its first line without the line break. An unreadable file
// fails with an Exception naming it and the system's reason. path "-" with in: the first
// line of in.
std::string ReadPasswordFile(const std::string& path, std::istream* in = nullptr);

} // namespace Qlctl
