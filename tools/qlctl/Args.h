#pragma once

// qlctl's command line: global options, one command with its own options. Parsing only
// checks the text; nothing is read from files or the network here.

#include "Common/Exceptions.h"
#include "Common/Shaping.h"
#include "Common/Streaming/XMLValues.h"
#include "Cross/Reporting/UsageReport.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Qlctl {

// A command line that cannot be run as written; exit code 2.
class EUsageError : public Common::Exception {
public:
  using Common::Exception::Exception;
};

enum class TCommandKind {
  Help,
  Version,
  Top,
  Connections,
  Usage,
  Limit,
  Delay,
  Block,
  Unblock,
  Priority,
  AutoBlockList,
  AutoBlockAdd,
  AutoBlockRemove,
  DeviceLimitShow,
  DeviceLimitSet,
  SettingsShow,
  SettingsSet,
  Discover,
};

enum class TOutputFormat { Table, Json, Csv };

// The `type` of the usage queries: 0 this accounting month, 1 the previous one, 2 this
// calendar year, 3 everything, 4 the days From to To.
enum class TUsagePeriod : std::int32_t { ThisMonth = 0, LastMonth = 1, ThisYear = 2, All = 3, Range = 4 };

// Which usage list: programs in the period, one program's (or all programs') days, or
// the hours of one day.
enum class TUsageView { Programs, ByDate, ByHour };

struct TCliOptions {
  std::string Host = "127.0.0.1"; // as typed, optionally with ":PORT"
  bool HostGiven = false;
  std::string PasswordFile;       // empty: no password
  TCommandKind Command = TCommandKind::Help;
  TOutputFormat Output = TOutputFormat::Table;

  bool Once = false;              // top: one table, then exit
  std::uint32_t Pid = 0;
  // limit: KiB per second; delay: milliseconds; unset keeps the current value.
  std::optional<std::int32_t> Recv;
  std::optional<std::int32_t> Send;
  bool Off = false;               // device-limit --off: back to no restriction
  Common::TPriority Priority = Common::prNormal;
  std::string Pattern;            // autoblock add/remove

  TUsagePeriod Period = TUsagePeriod::ThisMonth;
  Common::TDateTime From = 0;
  Common::TDateTime To = 0;
  TUsageView UsageView = TUsageView::Programs;
  std::uint64_t Row = 0;          // --by-date ROW or --row ROW; 0 = all programs
  Common::TDateTime Day = 0;      // --by-hour DATE
  // usage --report html|txt|csv: the report the console saves, into ReportFile (-o FILE)
  // or onto standard output (no -o, or -o -).
  std::optional<Cross::TReportFormat> Report;
  std::string ReportFile;

  // settings: unset values are sent back as the service has them.
  std::optional<bool> LanFilter;          // --lan-filter on|off
  std::optional<std::int32_t> MonthStart; // --month-start 1..31
  std::string NewPasswordFile;            // --new-password-file F ("-": standard input)
  bool ClearPassword = false;             // --clear-password
};

// The text of --help.
extern const char* const USAGE_TEXT;

// args without the program name. envPasswordFile: QLCTL_PASSWORD_FILE, used when
// --password-file is absent (nullptr or empty: none). Throws EUsageError with a one-line
// message.
TCliOptions ParseArgs(const std::vector<std::string>& args, const char* envPasswordFile);

} // namespace Qlctl
