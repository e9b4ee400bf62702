/*
 * Turns qlctl's argument list into a TCliOptions value or an EUsageError. ParseArgs walks the
 * arguments with TArgCursor, which splits "--name=value" and hands out option values, and passes
 * each option to TParser::Option while every other argument is collected as a positional. Option
 * checks only a single option's own value and records its presence, because the command may come
 * after the options. Once the walk is over, Finish takes the command from the first positional. It
 * uses Allow to reject options that command does not take and Arity to check how many arguments
 * follow it, then checks the combinations the command forbids.
 */
#include "qlctl/Args.h"

#include "Common/Streaming/XMLValues.h"

#include <charconv>
#include <map>

namespace Qlctl {

const char* const USAGE_TEXT =
    "Usage: qlctl [--host H[:PORT]] [--password-file F] COMMAND [options]\n"
    "\n"
    "Talks to the Quillon service QLCore (default 127.0.0.1:8702). The password is read\n"
    "from the file given by --password-file or by the environment variable\n"
    "QLCTL_PASSWORD_FILE (first line); without either, the empty password is used.\n"
    "\n"
    "Commands:\n"
    "  top [--once] [--json]          programs with their download and upload rates and\n"
    "                                 session totals, busiest first, every second;\n"
    "                                 --once prints one table; --json one JSON document\n"
    "                                 per refresh\n"
    "  connections PID [--json]       connections of one process\n"
    "  usage [PERIOD] [--by-date ROW] [--csv|--json|--report FORM [-o FILE]]\n"
    "                                 traffic per program in the period, or per day for\n"
    "                                 the program of usage row ROW (0: all programs)\n"
    "        PERIOD: --period this-month|last-month|this-year|all (default this-month)\n"
    "                or --from YYYY-MM-DD --to YYYY-MM-DD\n"
    "  usage --by-hour YYYY-MM-DD [--row ROW] [--csv|--json|--report FORM [-o FILE]]\n"
    "                                 traffic per hour of one day\n"
    "        --report html|txt|csv    the usage report the console saves (UTF-8 with a\n"
    "                                 byte-order mark, CR LF line ends), into FILE with\n"
    "                                 -o FILE, else (or with -o -) onto standard output;\n"
    "                                 a CSV report separates by \";\" where the locale\n"
    "                                 writes decimal commas, else by \",\"\n"
    "  limit PID [--recv KIB] [--send KIB]\n"
    "                                 limit a program to KiB per second (0: no limit);\n"
    "                                 a direction left out keeps its value\n"
    "  delay PID [--recv MS] [--send MS]\n"
    "                                 delay a program's packets by milliseconds\n"
    "  block PID                      block a program's traffic\n"
    "  unblock PID                    no block, limit or delay for the program\n"
    "  priority PID high|normal|low   a program's priority\n"
    "  autoblock list [--json]        automatic block rules and whether their path exists\n"
    "  autoblock add PATTERN          block every program whose path is PATTERN, or\n"
    "                                 begins with it when it ends in \"*\" (\"/opt/app/*\");\n"
    "                                 letter case is ignored\n"
    "  autoblock remove PATTERN       remove a rule; its programs become unrestricted\n"
    "  device-limit [--json]          show the machine-wide limit\n"
    "  device-limit [--recv KIB] [--send KIB]\n"
    "                                 limit the whole machine (0: no limit)\n"
    "  device-limit --off             no machine-wide restriction\n"
    "  settings [--json]              show the LAN filter, the first day of the accounting\n"
    "                                 month and whether a password is set\n"
    "  settings [--lan-filter on|off] [--month-start DAY]\n"
    "           [--new-password-file F | --clear-password]\n"
    "                                 change them; what is not named stays as it is. The\n"
    "                                 new password is the first line of F (\"-\": standard\n"
    "                                 input), never a command-line argument\n"
    "  discover                       list the services answering a broadcast on port\n"
    "                                 8702 (with --host: ask that address only)\n"
    "\n"
    "Settings made for a process apply to its program file: every running instance and\n"
    "every later start.\n"
    "\n"
    "Options:\n"
    "  --host H[:PORT]        service address (IPv6 in brackets when a port follows)\n"
    "  --password-file F      file whose first line is the service's password\n"
    "  --help                 print this text and exit\n"
    "  --version              print the version and exit\n"
    "\n"
    "Exit status: 0 success, 1 the command failed, 2 the command line is wrong.\n";

namespace {

// Walks the arguments; "--name=value" is split into "--name" and a pending "value".
class TArgCursor {
public:
  // The cursor keeps a reference to args, so the vector must outlive it; ParseArgs keeps both
  // alive for the whole walk.
  explicit TArgCursor(const std::vector<std::string>& args) : FArgs(args) {}

  // A split-off value that has not been taken counts as remaining input, so the loop calls Next
  // again and Next rejects it instead of the value being dropped at the end.
  bool AtEnd() const { return !FPending && FIndex >= FArgs.size(); }

  // splitOptions false after "--": every argument is taken as it is.
  std::string Next(bool splitOptions) {
    // Reached when the option before left its "=value" untaken; the message names that option, not
    // the current argument.
    if (FPending) throw EUsageError("option " + FLastOption + " takes no value");
    std::string arg = FArgs[FIndex++];
    // Only arguments longer than "--" that begin with it are split. A lone "--" and single-dash
    // forms pass through whole, so "-o=x" reaches Option unchanged and is rejected there as an
    // unknown option.
    if (splitOptions && arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
      const auto eq = arg.find('=');
      if (eq != std::string::npos) {
        // The split is at the first '=', so "--host=a=b" gives the value "a=b", and "--host="
        // gives an empty value that the option's own check then rejects.
        FPending = arg.substr(eq + 1);
        arg.resize(eq);
      }
      // Recorded for every long option, with or without '=', so the messages from Next and NoValue
      // name the option without its value.
      FLastOption = arg;
    }
    return arg;
  }

  // The value of the option just taken.
  std::string Value(const std::string& option) {
    // A value given with '=' takes precedence and is consumed exactly once, which clears the
    // pending state that Next and NoValue check.
    if (FPending) {
      std::string v = std::move(*FPending);
      FPending.reset();
      return v;
    }
    // Without a split value, the following argument is taken whole, even if it begins with "-" or
    // is "--": "--host --json" sets the host to "--json".
    if (FIndex >= FArgs.size()) throw EUsageError("option " + option + " needs a value");
    return FArgs[FIndex++];
  }

  // Checks that an option without a value was not given one ("--once=x").
  void NoValue() {
    if (FPending) throw EUsageError("option " + FLastOption + " takes no value");
  }

private:
  const std::vector<std::string>& FArgs;
  // Index of the next argument not yet taken by Next or Value.
  std::size_t FIndex = 0;
  // Holds the text after '=' until Value takes it; while it is set, Next and NoValue throw.
  std::optional<std::string> FPending;
  std::string FLastOption;
};

// Accepts only plain decimal digits filling the whole text. Empty text, a sign, "12x", " 5" or a
// value beyond T's range all give false; leading zeros pass, so "007" reads as 7.
template <class T>
bool ParseNumber(const std::string& text, T& value) {
  // std::from_chars accepts a leading '-' for signed T, so this check is what keeps ParseAmount
  // and --month-start from ever getting a negative number.
  if (text.empty() || text[0] == '+' || text[0] == '-') return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

std::uint32_t ParsePid(const std::string& text) {
  std::uint32_t pid = 0;
  // ParseNumber allows 0, so it is excluded here; any other value that fits 32 bits is a valid
  // PID.
  if (!ParseNumber(text, pid) || pid == 0)
    throw EUsageError("PID must be a number from 1 to 4294967295, not \"" + text + "\"");
  return pid;
}

// The unit only appears in the message. With int32 and no sign allowed, the range is 0 to
// 2147483647, and "2147483648" fails as out of range.
std::int32_t ParseAmount(const std::string& option, const std::string& text, const char* unit) {
  std::int32_t value = 0;
  if (!ParseNumber(text, value))
    throw EUsageError(option + " needs " + unit + " from 0 to 2147483647, not \"" + text + "\"");
  return value;
}

std::uint64_t ParseRow(const std::string& option, const std::string& text) {
  std::uint64_t row = 0;
  // Unlike a PID, 0 is accepted, which the help text gives as all programs.
  if (!ParseNumber(text, row)) throw EUsageError(option + " needs a usage row number, not \"" + text + "\"");
  return row;
}

// Wraps XMLTextToDate and turns its EConvertError into a usage error that names the option; any
// other exception passes through unchanged.
Common::TDateTime ParseDate(const std::string& option, const std::string& text) {
  try {
    return Common::XMLTextToDate(text);
  } catch (const Common::EConvertError&) {
    throw EUsageError(option + " needs a date as YYYY-MM-DD, not \"" + text + "\"");
  }
}

// The Saw flags record that an option was given even where its TCliOptions field cannot show this,
// so Allow and FinishUsage can check presence and combinations once the command is known.
struct TParser {
  TCliOptions Options;
  std::vector<std::string> Positional;
  bool SawPeriod = false;
  bool SawFrom = false;
  bool SawTo = false;
  bool SawByDate = false;
  bool SawByHour = false;
  bool SawRow = false;
  bool SawJson = false;
  bool SawCsv = false;
  bool SawOutput = false;
  bool SawOnce = false;
  bool SawHelp = false;
  bool SawVersion = false;

  // Dispatches one option by the name as typed. A repeated option overwrites its earlier value,
  // and any name not matched here is an unknown option.
  void Option(const std::string& name, TArgCursor& cursor) {
    if (name == "--host") {
      Options.Host = cursor.Value(name);
      if (Options.Host.empty()) throw EUsageError("--host needs a host name or address");
      Options.HostGiven = true;
    } else if (name == "--password-file") {
      Options.PasswordFile = cursor.Value(name);
      if (Options.PasswordFile.empty()) throw EUsageError("--password-file needs a file name");
    } else if (name == "--password" || name == "-p") {
      // Rejected before any value is read, so the password text is never stored, whether it was
      // given as "--password=x" or as a separate argument.
      throw EUsageError("passwords are not taken on the command line; use --password-file F");
    } else if (name == "--help" || name == "-h") {
      cursor.NoValue();
      SawHelp = true;
    } else if (name == "--version") {
      cursor.NoValue();
      SawVersion = true;
    } else if (name == "--once") {
      cursor.NoValue();
      SawOnce = true;
    } else if (name == "--json") {
      cursor.NoValue();
      SawJson = true;
    } else if (name == "--csv") {
      cursor.NoValue();
      SawCsv = true;
    } else if (name == "--report") {
      const std::string text = cursor.Value(name);
      // Built once on first use; lookup is exact, so "HTML" or "text" is rejected.
      static const std::map<std::string, Cross::TReportFormat> formats = {
          {"html", Cross::TReportFormat::Html}, {"txt", Cross::TReportFormat::Text}, {"csv", Cross::TReportFormat::Csv}};
      const auto it = formats.find(text);
      if (it == formats.end()) throw EUsageError("--report must be html, txt or csv, not \"" + text + "\"");
      Options.Report = it->second;
    } else if (name == "-o" || name == "--output") {
      // -o and --output set the same flag, and Allow reports both as "--output".
      Options.ReportFile = cursor.Value(name);
      if (Options.ReportFile.empty()) throw EUsageError(name + " needs a file name");
      SawOutput = true;
    } else if (name == "--off") {
      cursor.NoValue();
      Options.Off = true;
    } else if (name == "--recv" || name == "--send") {
      // The unit depends on the command, which may come later; checked in Finish.
      const std::string text = cursor.Value(name);
      (name == "--recv" ? Options.Recv : Options.Send) = ParseAmount(name, text, "a number");
    } else if (name == "--period") {
      const std::string text = cursor.Value(name);
      static const std::map<std::string, TUsagePeriod> periods = {{"this-month", TUsagePeriod::ThisMonth},
                                                                   {"last-month", TUsagePeriod::LastMonth},
                                                                   {"this-year", TUsagePeriod::ThisYear},
                                                                   {"all", TUsagePeriod::All}};
      const auto it = periods.find(text);
      if (it == periods.end())
        throw EUsageError("--period must be this-month, last-month, this-year or all, not \"" + text + "\"");
      Options.Period = it->second;
      SawPeriod = true;
    } else if (name == "--from") {
      Options.From = ParseDate(name, cursor.Value(name));
      SawFrom = true;
    } else if (name == "--to") {
      Options.To = ParseDate(name, cursor.Value(name));
      SawTo = true;
    } else if (name == "--by-date") {
      // --by-date and --row both store into Options.Row; FinishUsage rejects them together, so
      // only one of them ever supplies the row.
      Options.Row = ParseRow(name, cursor.Value(name));
      SawByDate = true;
    } else if (name == "--by-hour") {
      Options.Day = ParseDate(name, cursor.Value(name));
      SawByHour = true;
    } else if (name == "--lan-filter") {
      const std::string text = cursor.Value(name);
      if (text != "on" && text != "off") throw EUsageError("--lan-filter must be on or off, not \"" + text + "\"");
      Options.LanFilter = text == "on";
    } else if (name == "--month-start") {
      const std::string text = cursor.Value(name);
      std::int32_t day = 0;
      // The check is a plain 1 to 31, independent of any month's length.
      if (!ParseNumber(text, day) || day < 1 || day > 31)
        throw EUsageError("--month-start needs a day from 1 to 31, not \"" + text + "\"");
      Options.MonthStart = day;
    } else if (name == "--new-password-file") {
      Options.NewPasswordFile = cursor.Value(name);
      if (Options.NewPasswordFile.empty()) throw EUsageError("--new-password-file needs a file name (\"-\": standard input)");
    } else if (name == "--new-password" || name == "--set-password") {
      throw EUsageError("passwords are not taken on the command line; use --new-password-file F (\"-\": standard input)");
    } else if (name == "--clear-password") {
      cursor.NoValue();
      Options.ClearPassword = true;
    } else if (name == "--row") {
      Options.Row = ParseRow(name, cursor.Value(name));
      SawRow = true;
    } else {
      throw EUsageError("unknown option " + name);
    }
  }

  // Throws unless every option seen is one the command takes.
  void Allow(const std::string& command, std::initializer_list<const char*> allowed) const {
    // The list order decides which option a message names first. --host, --password-file, --help
    // and --version are absent, so every command takes them; for example, "top --csv" fails with
    // "top does not take --csv".
    const std::pair<bool, const char*> seen[] = {
        {SawOnce, "--once"},     {SawJson, "--json"},       {SawCsv, "--csv"},       {Options.Off, "--off"},
        {bool(Options.Recv), "--recv"}, {bool(Options.Send), "--send"}, {SawPeriod, "--period"},
        {SawFrom, "--from"},     {SawTo, "--to"},           {SawByDate, "--by-date"}, {SawByHour, "--by-hour"},
        {SawRow, "--row"},       {bool(Options.Report), "--report"}, {SawOutput, "--output"},
        {bool(Options.LanFilter), "--lan-filter"}, {bool(Options.MonthStart), "--month-start"},
        {!Options.NewPasswordFile.empty(), "--new-password-file"}, {Options.ClearPassword, "--clear-password"},
    };
    for (const auto& [present, name] : seen) {
      if (!present) continue;
      bool ok = false;
      for (const char* a : allowed) ok = ok || std::string(a) == name;
      if (!ok) throw EUsageError(command + " does not take " + name);
    }
  }

  void Arity(const std::string& command, std::size_t count, const char* what) const {
    // Positional[0] is the command, so size minus one counts its arguments. Finish has already
    // ensured Positional is not empty, so the subtraction cannot wrap. For example, "connections
    // 12 34" gives 2 > 1 and names "34".
    if (Positional.size() - 1 < count) throw EUsageError(command + " needs " + what);
    if (Positional.size() - 1 > count)
      throw EUsageError("unexpected argument \"" + Positional[count + 1] + "\" after " + command);
  }

  void Finish() {
    // Help wins over version, and both win over any command, whether unknown, badly combined or
    // absent; only errors thrown while the options were read come earlier.
    if (SawHelp) {
      Options.Command = TCommandKind::Help;
      return;
    }
    if (SawVersion) {
      Options.Command = TCommandKind::Version;
      return;
    }
    if (Positional.empty()) throw EUsageError("no command given");
    const std::string command = Positional[0];
    // Checked for every command before Allow, so "top --json --csv" reports this exclusion rather
    // than "top does not take --csv".
    if (SawJson && SawCsv) throw EUsageError("--json and --csv exclude each other");
    // Set for every command; for those that take neither option it stays Table.
    Options.Output = SawJson ? TOutputFormat::Json : SawCsv ? TOutputFormat::Csv : TOutputFormat::Table;

    if (command == "top") {
      Allow(command, {"--once", "--json"});
      Arity(command, 0, "no arguments");
      Options.Command = TCommandKind::Top;
      Options.Once = SawOnce;
    } else if (command == "connections") {
      Allow(command, {"--json"});
      Arity(command, 1, "a PID");
      Options.Command = TCommandKind::Connections;
      Options.Pid = ParsePid(Positional[1]);
    } else if (command == "usage") {
      Allow(command, {"--json", "--csv", "--period", "--from", "--to", "--by-date", "--by-hour", "--row", "--report",
                      "--output"});
      Arity(command, 0, "no arguments");
      FinishUsage();
    } else if (command == "limit" || command == "delay") {
      Allow(command, {"--recv", "--send"});
      Arity(command, 1, "a PID");
      Options.Command = command == "limit" ? TCommandKind::Limit : TCommandKind::Delay;
      Options.Pid = ParsePid(Positional[1]);
      // With neither direction given, the command would change nothing, so it is refused here and
      // not sent.
      if (!Options.Recv && !Options.Send) throw EUsageError(command + " needs --recv or --send (or both)");
    } else if (command == "block" || command == "unblock") {
      Allow(command, {});
      Arity(command, 1, "a PID");
      Options.Command = command == "block" ? TCommandKind::Block : TCommandKind::Unblock;
      Options.Pid = ParsePid(Positional[1]);
    } else if (command == "priority") {
      Allow(command, {});
      Arity(command, 2, "a PID and high, normal or low");
      Options.Command = TCommandKind::Priority;
      Options.Pid = ParsePid(Positional[1]);
      const std::string& level = Positional[2];
      if (level == "high") Options.Priority = Common::prHigh;
      else if (level == "normal") Options.Priority = Common::prNormal;
      else if (level == "low") Options.Priority = Common::prLow;
      else throw EUsageError("priority must be high, normal or low, not \"" + level + "\"");
    } else if (command == "autoblock") {
      // Catches "autoblock" with nothing after it before Positional[1] is read.
      if (Positional.size() < 2) throw EUsageError("autoblock needs list, add PATTERN or remove PATTERN");
      const std::string& sub = Positional[1];
      if (sub == "list") {
        Allow("autoblock list", {"--json"});
        // The subcommand counts as the one expected argument, and Positional already has at least
        // two entries, so the empty "what" text is never shown.
        Arity(command, 1, "");
        Options.Command = TCommandKind::AutoBlockList;
      } else if (sub == "add" || sub == "remove") {
        Allow("autoblock " + sub, {});
        // Exactly the subcommand and one pattern: "autoblock add a b" fails, naming "b".
        Arity(command, 2, "a PATTERN after add or remove");
        Options.Pattern = Positional[2];
        // Catches an explicitly empty argument such as "", which Arity counts as present.
        if (Options.Pattern.empty()) throw EUsageError("autoblock " + sub + " needs a non-empty PATTERN");
        // A command carries text: bytes that are not UTF-8 would arrive as U+FFFD and the
        // rule would block nothing. A rule stored so is removed by the text "list" shows.
        if (sub == "add" && Common::ToXMLSafeText(Options.Pattern) != Options.Pattern)
          throw EUsageError("autoblock add needs a PATTERN of UTF-8 text without control characters");
        Options.Command = sub == "add" ? TCommandKind::AutoBlockAdd : TCommandKind::AutoBlockRemove;
      } else {
        throw EUsageError("autoblock needs list, add or remove, not \"" + sub + "\"");
      }
    } else if (command == "device-limit") {
      Allow(command, {"--recv", "--send", "--off", "--json"});
      Arity(command, 0, "no arguments");
      // Any of --recv, --send or --off means a change; with none of them, the command only shows
      // the current limit.
      const bool sets = Options.Recv || Options.Send || Options.Off;
      if (Options.Off && (Options.Recv || Options.Send)) throw EUsageError("--off excludes --recv and --send");
      if (sets && SawJson) throw EUsageError("--json only goes with showing the device limit");
      Options.Command = sets ? TCommandKind::DeviceLimitSet : TCommandKind::DeviceLimitShow;
    } else if (command == "settings") {
      Allow(command, {"--lan-filter", "--month-start", "--new-password-file", "--clear-password", "--json"});
      Arity(command, 0, "no arguments");
      if (!Options.NewPasswordFile.empty() && Options.ClearPassword)
        throw EUsageError("--new-password-file excludes --clear-password");
      // Any settings option counts as a change, so "settings --json" alone is the only form that
      // prints JSON.
      const bool sets = Options.LanFilter || Options.MonthStart || !Options.NewPasswordFile.empty() || Options.ClearPassword;
      if (sets && SawJson) throw EUsageError("--json only goes with showing the settings");
      Options.Command = sets ? TCommandKind::SettingsSet : TCommandKind::SettingsShow;
    } else if (command == "discover") {
      Allow(command, {});
      Arity(command, 0, "no arguments");
      Options.Command = TCommandKind::Discover;
    } else {
      throw EUsageError("unknown command \"" + command + "\"");
    }
  }

  // The checks run in this order, so when several faults are present the first one listed here is
  // reported.
  void FinishUsage() {
    Options.Command = TCommandKind::Usage;
    if (Options.Report && (SawJson || SawCsv)) throw EUsageError("--report excludes --json and --csv");
    if (SawOutput && !Options.Report) throw EUsageError("-o FILE goes with --report html|txt|csv");
    if (SawPeriod && (SawFrom || SawTo)) throw EUsageError("--period excludes --from and --to");
    // After the --period check, --from and --to must appear together. Equal dates pass as a
    // one-day range, since only To < From is rejected.
    if (SawFrom != SawTo) throw EUsageError("--from and --to go together");
    if (SawFrom) {
      if (Options.To < Options.From) throw EUsageError("--to is before --from");
      Options.Period = TUsagePeriod::Range;
    }
    if (SawByDate && SawByHour) throw EUsageError("--by-date excludes --by-hour");
    if (SawByHour) {
      if (SawPeriod || SawFrom) throw EUsageError("--by-hour names its day; it takes no period");
      Options.UsageView = TUsageView::ByHour;
    } else if (SawByDate) {
      if (SawRow) throw EUsageError("--by-date names its row; --row goes with --by-hour");
      Options.UsageView = TUsageView::ByDate;
    } else if (SawRow) {
      // With neither view named, --row has no use; without any of these options, UsageView keeps
      // its default from TCliOptions.
      throw EUsageError("--row goes with --by-hour");
    }
  }
};

} // namespace

TCliOptions ParseArgs(const std::vector<std::string>& args, const char* envPasswordFile) {
  TParser parser;
  // The environment value is only the starting point: a --password-file read later in the walk
  // overwrites it, and a null pointer leaves the default.
  if (envPasswordFile != nullptr) parser.Options.PasswordFile = envPasswordFile;
  TArgCursor cursor(args);
  bool optionsEnded = false;
  while (!cursor.AtEnd()) {
    // After "--", Next no longer splits at '=' and nothing counts as an option, so a second "--"
    // becomes a positional.
    const std::string arg = cursor.Next(!optionsEnded);
    if (!optionsEnded && arg == "--") {
      optionsEnded = true;
    } else if (!optionsEnded && arg.size() > 1 && arg[0] == '-') {
      parser.Option(arg, cursor);
    } else {
      parser.Positional.push_back(arg);
    }
  }
  // Runs only after the whole walk, because options may come before the command, as in "--json
  // connections 42".
  parser.Finish();
  return parser.Options;
}

} // namespace Qlctl
