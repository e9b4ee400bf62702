#pragma once

// User commands of the tree's popup menus ("ProcessHandlers" and "ConnectionHandlers" in
// the stored settings): a template such as
//     ping -c 4 {Address}
//     https://who.is/whois-ip/ip-address/{Address}
// run for one process or connection record, each "{Name}" standing for the record's
// property of that name.
//
// The values come from remote services and from host names read off the network, which
// anyone can choose, so no value ever reaches a shell:
// - a command template is split into its arguments first, as a POSIX shell splits a
//   command line (quotes and backslashes respected, nothing expanded), then each
//   placeholder is replaced inside its own argument, and the program is started with
//   that argument list: "x; rm -rf ~" or "$(id)" stays one literal argument;
// - a value may not begin an argument with "-", where the program would read it as an
//   option ("-oProxyCommand=..."); write "--" before it if the program allows;
// - a web address template (it begins with "scheme://") has each value percent-encoded,
//   so a value cannot leave its place in the address (no "/", "?", "#", "@").
// Whether a template is an address or a command is decided by the template itself,
// never by a value.
//
// UI thread only.

#include "Common/Exceptions.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

namespace GUI {

class TNodeConnection;
class TNodeProcess;

// A template that cannot run; the message is translated and shown to the user as it is.
class EHandlerError : public Common::Exception {
public:
  using Common::Exception::Exception;
};

// A command line split into its words as a POSIX shell does, without any expansion:
// blanks (space, tab, newline) separate words; '...' keeps everything literally; "..."
// keeps everything but a backslash before $ ` " \ or a newline; outside quotes a
// backslash keeps the next character (a backslash-newline disappears). Adjacent quoted
// and plain parts form one word; "" is an empty word. An unterminated quote raises
// EHandlerError "Unterminated quote in command: %s".
QStringList SplitCommandLine(const QString& Text);

// True when the template is a web address: it begins with a scheme followed by "://".
bool IsUrlTemplate(const QString& Template);

// A record's property as a template shows it: numbers in decimal, Booleans "True" or
// "False", the control type and priority by their value names ("ctLimited", "prHigh"),
// texts as they are. Nothing when the record has no such property.
std::optional<QString> PropertyText(const TNodeProcess& Record, const QString& Name);
std::optional<QString> PropertyText(const TNodeConnection& Record, const QString& Name);

// What a template asks for once its placeholders are filled in.
struct THandlerCommand {
  bool IsUrl = false;
  QUrl Url;               // IsUrl
  QString Program;        // otherwise: the first word
  QStringList Arguments;  // the other words
};

using TPropertyLookup = std::function<std::optional<QString>(const QString& Name)>;

// Fills the template's placeholders ("{" the shortest text "}") from Lookup. Raises
// EHandlerError with "Value '%s' does not exist" for a name Lookup does not know, and
// for a template that cannot be run (an unterminated quote, no program, a value that
// would begin an argument with "-", an address that is not valid).
THandlerCommand ExpandHandler(const QString& Template, const TPropertyLookup& Lookup);
THandlerCommand ExpandHandler(const QString& Template, const TNodeProcess& Record);
THandlerCommand ExpandHandler(const QString& Template, const TNodeConnection& Record);

// Starts what a handler asks for. The console uses TDesktopStarter; tests look at the
// arguments through their own.
class IHandlerStarter {
public:
  virtual ~IHandlerStarter() = default;
  // Starts Program with Arguments as a new process that the console does not wait for.
  // Nothing on success; otherwise the system's reason.
  virtual std::optional<QString> StartProgram(const QString& Program, const QStringList& Arguments) = 0;
  // Hands the address to the desktop's handler; false when it could not.
  virtual bool OpenUrl(const QUrl& Url) = 0;
};

// QProcess::startDetached without a shell, the standard streams on the null device (no
// handle of the console is passed on); QDesktopServices::openUrl for addresses.
class TDesktopStarter : public IHandlerStarter {
public:
  std::optional<QString> StartProgram(const QString& Program, const QStringList& Arguments) override;
  bool OpenUrl(const QUrl& Url) override;
};

// Expands the template for the record and starts it. Raises EHandlerError: the
// expansion's errors, "Cannot open %s" for an address the desktop did not take, and
// "Cannot start %s: %s" with the program and the system's reason.
void RunHandler(const QString& Template, const TNodeProcess& Record, IHandlerStarter& Starter);
void RunHandler(const QString& Template, const TNodeConnection& Record, IHandlerStarter& Starter);
void RunCommand(const THandlerCommand& Command, IHandlerStarter& Starter);

}  // namespace GUI
