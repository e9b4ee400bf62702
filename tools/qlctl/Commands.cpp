/*
 * Runs one parsed command against a service. RunCommand dispatches by command kind to a Run
 * function, and each Run function sends protocol commands through ICommandChannel, reads the reply
 * and renders it to context.Out. Commands that change a process, device or settings send back the
 * service's current values for anything the user did not name. They then read the state again, so
 * what gets printed is what the service holds. Discover and password-file reading work outside the
 * channel.
 */
#include "qlctl/Commands.h"

#include "Common/HttpComm/FindServers.h"
#include "Common/HttpComm/HostUrl.h"
#include "qlctl/Reports.h"
#include "qlctl/Table.h"
#include "qlctl/Views.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace Qlctl {

namespace {

using Common::TCommandValue;
using Common::TXMLCommand;

// Lines of top's live screen that are not process rows: summary, blank line, column
// titles, and one left free so the cursor line does not scroll the table.
constexpr std::size_t TOP_FIXED_LINES = 4;

// Every call is a full round trip, so each refresh of top and each FindProcess sees a fresh table.
std::vector<TProcessRecord> GetProcessTable(ICommandChannel& channel) {
  // online false: every running process, not only those with connections.
  return ReadProcessTable(channel.Send(TXMLCommand::XmlGetProcessTable, {"online"}, {false}));
}

// Each pass fetches the table, sorts it busiest first and renders it. The loop ends on --once, on
// a failed stream or when WaitNextRefresh returns false, and the exit code is always 0.
int RunTop(const TCliOptions& options, ICommandChannel& channel, TRunContext& context) {
  std::ostream& out = *context.Out;
  bool first = true;
  for (;;) {
    TTopSnapshot snapshot;
    snapshot.Host = options.Host;
    snapshot.Processes = GetProcessTable(channel);
    // Now may be unset, which leaves the summary's time empty.
    snapshot.Time = context.Now ? context.Now() : std::string();
    SortBusiestFirst(snapshot.Processes);

    if (options.Output == TOutputFormat::Json) {
      out << RenderTopJson(snapshot);
    } else {
      // Asked on every pass, so a resized window takes effect at the next refresh; JSON output
      // never asks.
      const TTerminal terminal = context.Terminal();
      if (terminal.IsTty && !options.Once) {
        // Example: Height 30 leaves 26 process rows. A height of 4 or less still gives 1 row,
        // because the check stops the unsigned subtraction from wrapping.
        const std::size_t rows = terminal.Height > TOP_FIXED_LINES ? terminal.Height - TOP_FIXED_LINES : 1;
        // Live mode repaints in place: the escape sequence homes the cursor and clears the screen
        // before each table.
        out << "\x1b[H\x1b[2J" << RenderTopTable(snapshot, context.Format, terminal.Width, rows);
      } else {
        // Piped or --once output appends tables one after another, with a blank line between them
        // from the second table on.
        if (!first) out << "\n";
        out << RenderTopTable(snapshot, context.Format, terminal.Width);
      }
    }
    // Flushing shows each refresh before the wait and makes a closed reader appear in the stream
    // state checked next.
    out.flush();
    // A reader that went away (qlctl top | head) ends the loop quietly.
    if (!out || options.Once || !context.WaitNextRefresh()) return 0;
    first = false;
  }
}

// Always sends all five figures and ctrl-type; the caller picks which figures come from the
// options and which are the service's current ones.
void SendProcessLimit(ICommandChannel& channel, const TProcessRecord& p, std::int32_t ctrlType,
                      std::int32_t recvLimit, std::int32_t sendLimit, std::int32_t recvDelay, std::int32_t sendDelay) {
  // The console's order of values.
  channel.Send(TXMLCommand::XmlSetProcessLimit, {"pid", "recv-limit", "send-limit", "recv-delay", "send-delay", "ctrl-type"},
               {p.Pid, recvLimit, sendLimit, recvDelay, sendDelay, ctrlType});
}

// What the service now reports for the process, as one line.
void ConfirmProcess(ICommandChannel& channel, std::uint32_t pid, std::ostream& out) {
  // A fresh lookup, so the line shows what the service applied rather than what was sent.
  const TProcessRecord p = FindProcess(channel, pid);
  out << ShownName(p) << " (pid " << p.Pid << "): "
      << ControlText(p.CtrlType, p.RecvLimit, p.SendLimit, p.RecvDelay, p.SendDelay) << ", priority "
      << PriorityName(p.Priority) << "\n";
}

// Example: `limit --recv 100` on a process with limits 50/20 and delays 10/10 sends recv 100, send
// 20, delays 10/10 and ctLimited.
int RunProcessSetting(const TCliOptions& options, ICommandChannel& channel, TRunContext& context) {
  // Values the command does not name are sent back as the service has them: a limit keeps
  // the delays, a block keeps both, so unblocking later shows the old figures again.
  const TProcessRecord p = FindProcess(channel, options.Pid);
  switch (options.Command) {
  case TCommandKind::Limit:
    // Recv and Send are limits here; in the Delay case below the same options fill the delays
    // instead.
    SendProcessLimit(channel, p, Common::ctLimited, options.Recv.value_or(p.RecvLimit), options.Send.value_or(p.SendLimit),
                     p.RecvDelay, p.SendDelay);
    break;
  case TCommandKind::Delay:
    SendProcessLimit(channel, p, Common::ctDelayed, p.RecvLimit, p.SendLimit, options.Recv.value_or(p.RecvDelay),
                     options.Send.value_or(p.SendDelay));
    break;
  case TCommandKind::Block:
    // Block and unblock change only ctrl-type; the stored limits and delays pass through
    // untouched.
    SendProcessLimit(channel, p, Common::ctBlocked, p.RecvLimit, p.SendLimit, p.RecvDelay, p.SendDelay);
    break;
  case TCommandKind::Unblock:
    SendProcessLimit(channel, p, Common::ctRegular, p.RecvLimit, p.SendLimit, p.RecvDelay, p.SendDelay);
    break;
  case TCommandKind::Priority:
    // Priority goes by its own command and leaves the limits alone.
    channel.Send(TXMLCommand::XmlSetProcessPriority, {"pid", "priority"},
                 {p.Pid, static_cast<std::int32_t>(options.Priority)});
    break;
  // Other kinds send nothing, but the process is still looked up and confirmed.
  default:
    break;
  }
  // Looks up options.Pid again: a process that exits between the change and this lookup makes it
  // throw "no process with PID".
  ConfirmProcess(channel, options.Pid, *context.Out);
  return 0;
}

// The process is found first, so an unknown PID fails before any connection query is sent.
int RunConnections(const TCliOptions& options, ICommandChannel& channel, TRunContext& context) {
  const TProcessRecord p = FindProcess(channel, options.Pid);
  const auto connections = ReadConnections(channel.Send(TXMLCommand::XmlGetConnections, {"pid"}, {p.Pid}));
  *context.Out << RenderConnections(p, connections, options.Output, context.Format, context.Terminal().Width);
  return 0;
}

// The period values of a usage query: `type`, and `df`, `dt` for a range of days.
void AddPeriod(const TCliOptions& options, std::vector<std::string>& names, std::vector<TCommandValue>& values) {
  // `type` always comes first. Example: Range appends df and dt, giving the names type, df, dt.
  names.push_back("type");
  values.push_back(static_cast<std::int32_t>(options.Period));
  if (options.Period == TUsagePeriod::Range) {
    names.insert(names.end(), {"df", "dt"});
    values.insert(values.end(), {Common::TXMLDate{options.From}, Common::TXMLDate{options.To}});
  }
}

// The console's usage report. Everything is asked for before the file is created, so a
// failed query leaves no empty report behind.
int RunUsageReport(const TCliOptions& options, ICommandChannel& channel, TRunContext& context) {
  // Only reached when RunUsage found Report set.
  const Cross::TReportFormat form = *options.Report;
  // Captioned like the console's report window: with the device's name.
  const std::string caption = ReadSessionSetup(channel.Send(TXMLCommand::XmlSessionSetup)).NodeName;
  // A copy: the locale's separator applies to this report only, and context.Format stays as it is.
  Common::TFormatSettings format = context.Format;
  format.DecimalSeparator = context.LocaleDecimalSeparator;
  std::vector<std::string> names;
  std::vector<TCommandValue> values;
  Cross::TUsageReport report;
  switch (options.UsageView) {
  case TUsageView::Programs:
    AddPeriod(options, names, values);
    report = ProgramUsageReport(caption, ReadProgramUsage(channel.Send(TXMLCommand::XmlGetProcessUsage, names, values)),
                                form, format);
    break;
  case TUsageView::ByDate:
    // For the by-date list, `row` goes before the period values; row 0 asks for all programs.
    names.push_back("row");
    values.push_back(options.Row);
    AddPeriod(options, names, values);
    // false here and true in the ByHour case tell SliceUsageReport which kind of slices it
    // receives.
    report = SliceUsageReport(caption, ReadUsageByDate(channel.Send(TXMLCommand::XmlGetUsageByDate, names, values)),
                              false, form, format);
    break;
  case TUsageView::ByHour:
    // The hours list sends no period, only the day and the row.
    report = SliceUsageReport(caption,
                              ReadUsageByHour(channel.Send(TXMLCommand::XmlGetUsageByHour, {"date", "row"},
                                                           {Common::TXMLDate{options.Day}, options.Row})),
                              true, form, format);
    break;
  }
  // No -o, or "-", writes to standard output and flushes so the whole report is out before the
  // exit.
  if (options.ReportFile.empty() || options.ReportFile == "-") {
    WriteReport(report, form, context.LocaleDecimalSeparator, *context.Out);
    context.Out->flush();
  } else {
    // Reached only after every query above succeeded, so a failed query creates no file.
    WriteReportFile(report, form, context.LocaleDecimalSeparator, options.ReportFile);
  }
  return 0;
}

// Without --report, renders tables; only the programs list is fitted to the terminal width.
int RunUsage(const TCliOptions& options, ICommandChannel& channel, TRunContext& context) {
  if (options.Report) return RunUsageReport(options, channel, context);
  std::ostream& out = *context.Out;
  std::vector<std::string> names;
  std::vector<TCommandValue> values;
  switch (options.UsageView) {
  case TUsageView::Programs:
    AddPeriod(options, names, values);
    out << RenderProgramUsage(ReadProgramUsage(channel.Send(TXMLCommand::XmlGetProcessUsage, names, values)),
                              options.Output, context.Format, context.Terminal().Width);
    break;
  case TUsageView::ByDate:
    names.push_back("row");
    values.push_back(options.Row);
    AddPeriod(options, names, values);
    out << RenderUsageSlices(ReadUsageByDate(channel.Send(TXMLCommand::XmlGetUsageByDate, names, values)), false,
                             options.Output, context.Format);
    break;
  case TUsageView::ByHour:
    out << RenderUsageSlices(ReadUsageByHour(channel.Send(TXMLCommand::XmlGetUsageByHour, {"date", "row"},
                                                          {Common::TXMLDate{options.Day}, options.Row})),
                             true, options.Output, context.Format);
    break;
  }
  return 0;
}

int RunAutoBlock(const TCliOptions& options, ICommandChannel& channel, TRunContext& context) {
  std::ostream& out = *context.Out;
  switch (options.Command) {
  case TCommandKind::AutoBlockList:
    out << RenderAutoBlock(ReadAutoBlock(channel.Send(TXMLCommand::XmlGetAutoBlock)), options.Output);
    break;
  case TCommandKind::AutoBlockAdd:
    // The pattern is sent as typed and echoed through TerminalSafe, because it may hold control
    // bytes.
    channel.Send(TXMLCommand::XmlAddAutoBlock, {"filename"}, {options.Pattern});
    out << "auto-block rule added: " << TerminalSafe(options.Pattern) << "\n";
    break;
  case TCommandKind::AutoBlockRemove: {
    // A pattern of other bytes than UTF-8 is named by its escaped form, as "list" shows it
    // (the same text for UTF-8).
    const std::string shown = Common::EscapedBytesText(options.Pattern);
    // The escaped form is what gets sent, so a rule copied from the list output matches.
    channel.Send(TXMLCommand::XmlDelAutoBlock, {"filename"}, {shown});
    out << "auto-block rule removed: " << TerminalSafe(shown) << "\n";
    break;
  }
  default:
    break;
  }
  return 0;
}

// Shows the device settings; for a set, it sends first and then reads them again.
int RunDeviceLimit(const TCliOptions& options, ICommandChannel& channel, TRunContext& context) {
  TDeviceRecord device = ReadSessionSetup(channel.Send(TXMLCommand::XmlSessionSetup));
  if (options.Command == TCommandKind::DeviceLimitSet) {
    // --off sends ctRegular with the limits kept. Example: `--off` alone sends the current limits
    // unchanged, so a later set without --off brings those figures back.
    const std::int32_t ctrlType = options.Off ? Common::ctRegular : Common::ctLimited;
    channel.Send(TXMLCommand::XmlSetDeviceLimit, {"recv-limit", "send-limit", "recv-delay", "send-delay", "ctrl-type"},
                 {options.Recv.value_or(device.RecvLimit), options.Send.value_or(device.SendLimit), device.RecvDelay,
                  device.SendDelay, ctrlType});
    // Read again so the printout reflects what the service stored.
    device = ReadSessionSetup(channel.Send(TXMLCommand::XmlSessionSetup));
  }
  *context.Out << RenderDevice(device, options.Output);
  return 0;
}

int RunSettings(const TCliOptions& options, ICommandChannel& channel, TRunContext& context) {
  TDeviceRecord device = ReadSessionSetup(channel.Send(TXMLCommand::XmlSessionSetup));
  if (options.Command == TCommandKind::SettingsSet) {
    // XmlSetSettings sets all three; without the current values a setting would be lost.
    if (!device.SettingsKnown) throw Common::Exception("the service did not report its settings; nothing was changed");
    std::string password = context.Password; // logged in with it, so it is the stored one
    bool passwordChanges = false;
    if (options.ClearPassword) {
      password.clear();
      passwordChanges = true;
    } else if (!options.NewPasswordFile.empty()) {
      // "-" reads a line from context.In; with In null, a file literally named "-" is opened.
      password = ReadPasswordFile(options.NewPasswordFile, context.In);
      // An empty file is refused here, so removing the password takes the explicit
      // --clear-password.
      if (password.empty())
        throw Common::Exception("the new password is empty; --clear-password removes the password");
      passwordChanges = true;
    }
    channel.Send(TXMLCommand::XmlSetSettings, {"filtered", "mstarts", "password"},
                 {options.LanFilter.value_or(device.Filtered), options.MonthStart.value_or(device.MonthStarts), password});
    // The session switches only when the password changed, so the re-read below authenticates with
    // the password the service now holds.
    if (passwordChanges && context.UsePassword) context.UsePassword(password);
    device = ReadSessionSetup(channel.Send(TXMLCommand::XmlSessionSetup));
  }
  *context.Out << RenderSettings(device, options.Output);
  return 0;
}

} // namespace

// The reply is read from the client's own reader once SendCommand has returned.
Common::TCommandReader& TClientChannel::Send(Common::TXMLCommand command, const std::vector<std::string>& names,
                                             const std::vector<Common::TCommandValue>& values) {
  FClient.SendCommand(command, names, values);
  return FClient.Reader();
}

// A linear search for the first matching PID; an empty table throws the same "no process" error.
TProcessRecord FindProcess(ICommandChannel& channel, std::uint32_t pid) {
  const auto processes = GetProcessTable(channel);
  const auto it = std::find_if(processes.begin(), processes.end(), [&](const TProcessRecord& p) { return p.Pid == pid; });
  if (it == processes.end()) throw Common::Exception("no process with PID " + std::to_string(pid));
  return *it;
}

// Help, Version and Discover need no service and fall through to the throw below.
int RunCommand(const TCliOptions& options, ICommandChannel& channel, TRunContext& context) {
  switch (options.Command) {
  case TCommandKind::Top: return RunTop(options, channel, context);
  case TCommandKind::Connections: return RunConnections(options, channel, context);
  case TCommandKind::Usage: return RunUsage(options, channel, context);
  case TCommandKind::Limit:
  case TCommandKind::Delay:
  case TCommandKind::Block:
  case TCommandKind::Unblock:
  case TCommandKind::Priority: return RunProcessSetting(options, channel, context);
  case TCommandKind::AutoBlockList:
  case TCommandKind::AutoBlockAdd:
  case TCommandKind::AutoBlockRemove: return RunAutoBlock(options, channel, context);
  case TCommandKind::DeviceLimitShow:
  case TCommandKind::DeviceLimitSet: return RunDeviceLimit(options, channel, context);
  case TCommandKind::SettingsShow:
  case TCommandKind::SettingsSet: return RunSettings(options, channel, context);
  case TCommandKind::Help:
  case TCommandKind::Version:
  case TCommandKind::Discover: break;
  }
  throw Common::Exception("command not run against a service");
}

// Only the first line counts, and a trailing CR is dropped for CRLF files. Example: "secret\r\nx"
// gives "secret"; an empty file gives "".
std::string ReadPasswordFile(const std::string& path, std::istream* in) {
  if (path == "-" && in != nullptr) {
    std::string line;
    std::getline(*in, line);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
  }
  std::error_code error;
  // The error_code overload does not throw: a missing path yields false and fails at the open
  // below, which names the system's reason.
  if (std::filesystem::is_directory(path, error))
    throw Common::Exception("cannot read password file " + path + ": it is a folder");
  std::ifstream file(path, std::ios::binary);
  if (!file) throw Common::Exception("cannot read password file " + path + ": " + std::strerror(errno));
  std::string line;
  std::getline(file, line);
  // Only bad() fails: hitting the end of the file without a newline, or reading an empty file, is
  // not an error.
  if (file.bad()) throw Common::Exception("cannot read password file " + path + ": " + std::strerror(errno));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

int RunDiscover(const TCliOptions& options, std::ostream& out) {
  std::vector<std::string> hosts;
  if (options.HostGiven) {
    // --host may carry its own port; otherwise DiscoveryPort is used, and only that address is
    // asked.
    const Common::THostUrl url = Common::MakeHostUrl(options.Host, Common::DiscoveryPort);
    Common::FindServers(hosts, url.Port, url.Host);
  } else {
    Common::FindServers(hosts);
  }
  // Throws even when discovery itself worked, so an empty answer gives a non-zero exit.
  if (hosts.empty()) throw Common::Exception("no Quillon service answered");
  // Anyone on the network may answer, with any bytes.
  for (const auto& host : hosts) out << TerminalSafe(host) << "\n";
  return 0;
}

} // namespace Qlctl
