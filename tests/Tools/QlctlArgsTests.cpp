// qlctl's command line: what each accepted form asks for, and a one-line reason for each
// rejected one.

#include "qlctl/Args.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace Qlctl;

namespace {

// Splits at whitespace, so one argument cannot contain a space; the tests that need such an
// argument call ParseArgs with a vector directly.
std::vector<std::string> Split(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// env stands for the password-file value from the environment, and nullptr means it is not set.
TCliOptions Parse(const std::string& line, const char* env = nullptr) { return ParseArgs(Split(line), env); }

TEST(QlctlArgsTest, GlobalOptionsAnywhereAndDefaults) {
  const TCliOptions plain = Parse("top");
  EXPECT_EQ(plain.Command, TCommandKind::Top);
  EXPECT_EQ(plain.Host, "127.0.0.1");
  EXPECT_FALSE(plain.HostGiven);
  EXPECT_EQ(plain.PasswordFile, "");
  EXPECT_FALSE(plain.Once);
  EXPECT_EQ(plain.Output, TOutputFormat::Table);

  // Global options may come before the command and after it, and both "--opt value" and
  // "--opt=value" are accepted.
  const TCliOptions full = Parse("--host [fe80::1]:9000 top --once --password-file=/tmp/pw --json");
  EXPECT_EQ(full.Host, "[fe80::1]:9000");
  EXPECT_TRUE(full.HostGiven);
  EXPECT_EQ(full.PasswordFile, "/tmp/pw");
  EXPECT_TRUE(full.Once);
  EXPECT_EQ(full.Output, TOutputFormat::Json);
}

TEST(QlctlArgsTest, PasswordFileFromEnvironmentUnlessGiven) {
  EXPECT_EQ(Parse("top", "/env/pw").PasswordFile, "/env/pw");
  EXPECT_EQ(Parse("top --password-file /cli/pw", "/env/pw").PasswordFile, "/cli/pw");
  // An empty environment value gives the same result as no value at all.
  EXPECT_EQ(Parse("top", "").PasswordFile, "");
}

TEST(QlctlArgsTest, HelpAndVersionWinOverEverythingElse) {
  EXPECT_EQ(Parse("--help").Command, TCommandKind::Help);
  EXPECT_EQ(Parse("limit 1 --help").Command, TCommandKind::Help);
  // -h gives Help even after an unknown command, which would otherwise be rejected.
  EXPECT_EQ(Parse("frobnicate -h").Command, TCommandKind::Help);
  EXPECT_EQ(Parse("--version").Command, TCommandKind::Version);
}

TEST(QlctlArgsTest, ProcessCommands) {
  // A value of zero is kept as 0, not treated as unset; Send holds 0 here.
  TCliOptions o = Parse("limit 1234 --recv 100 --send=0");
  EXPECT_EQ(o.Command, TCommandKind::Limit);
  EXPECT_EQ(o.Pid, 1234u);
  EXPECT_EQ(o.Recv, 100);
  EXPECT_EQ(o.Send, 0);

  // The largest 32-bit value is a valid PID, and an option that is not given stays empty.
  o = Parse("delay 4294967295 --send 250");
  EXPECT_EQ(o.Command, TCommandKind::Delay);
  EXPECT_EQ(o.Pid, 4294967295u);
  EXPECT_FALSE(o.Recv.has_value());
  EXPECT_EQ(o.Send, 250);

  EXPECT_EQ(Parse("block 7").Command, TCommandKind::Block);
  EXPECT_EQ(Parse("unblock 7").Command, TCommandKind::Unblock);
  EXPECT_EQ(Parse("connections 7 --json").Command, TCommandKind::Connections);

  // Each priority word maps to one Common priority value; the stream message names the word that
  // failed.
  const std::pair<const char*, Common::TPriority> priorities[] = {
      {"high", Common::prHigh}, {"normal", Common::prNormal}, {"low", Common::prLow}};
  for (const auto& [word, value] : priorities) {
    o = Parse(std::string("priority 9 ") + word);
    EXPECT_EQ(o.Command, TCommandKind::Priority);
    EXPECT_EQ(o.Priority, value) << word;
  }
}

TEST(QlctlArgsTest, AutoBlockAndDeviceLimit) {
  // The pattern holds a space, so it must be one element of the vector, which Split could not
  // produce.
  TCliOptions o = ParseArgs({"autoblock", "add", "/opt/My Apps/*"}, nullptr);
  EXPECT_EQ(o.Command, TCommandKind::AutoBlockAdd);
  EXPECT_EQ(o.Pattern, "/opt/My Apps/*");
  // After "--" a pattern may look like an option.
  o = ParseArgs({"autoblock", "remove", "--", "--odd=name"}, nullptr);
  EXPECT_EQ(o.Command, TCommandKind::AutoBlockRemove);
  EXPECT_EQ(o.Pattern, "--odd=name");
  EXPECT_EQ(Parse("autoblock list --json").Command, TCommandKind::AutoBlockList);

  // device-limit with no values shows the limit; any of --recv, --send or --off turns it into a
  // set.
  EXPECT_EQ(Parse("device-limit").Command, TCommandKind::DeviceLimitShow);
  EXPECT_EQ(Parse("device-limit --json").Output, TOutputFormat::Json);
  o = Parse("device-limit --recv 500");
  EXPECT_EQ(o.Command, TCommandKind::DeviceLimitSet);
  EXPECT_EQ(o.Recv, 500);
  o = Parse("device-limit --off");
  EXPECT_EQ(o.Command, TCommandKind::DeviceLimitSet);
  EXPECT_TRUE(o.Off);
  // --host is not limited to a unicast address; the parser accepts what looks like a broadcast
  // address for discover.
  EXPECT_EQ(Parse("--host 10.0.0.255 discover").Command, TCommandKind::Discover);
}

TEST(QlctlArgsTest, UsageForms) {
  TCliOptions o = Parse("usage");
  EXPECT_EQ(o.Command, TCommandKind::Usage);
  EXPECT_EQ(o.UsageView, TUsageView::Programs);
  // Bare usage means the programs view for the current month.
  EXPECT_EQ(o.Period, TUsagePeriod::ThisMonth);

  const std::pair<const char*, TUsagePeriod> periods[] = {{"this-month", TUsagePeriod::ThisMonth},
                                                          {"last-month", TUsagePeriod::LastMonth},
                                                          {"this-year", TUsagePeriod::ThisYear},
                                                          {"all", TUsagePeriod::All}};
  for (const auto& [word, value] : periods) EXPECT_EQ(Parse(std::string("usage --period ") + word).Period, value);

  // --from together with --to selects the Range period; the dates come back unchanged through
  // DateToXMLText.
  o = Parse("usage --from 2024-02-01 --to 2024-02-29 --csv");
  EXPECT_EQ(o.Period, TUsagePeriod::Range);
  EXPECT_EQ(Common::DateToXMLText(o.From), "2024-02-01");
  EXPECT_EQ(Common::DateToXMLText(o.To), "2024-02-29");
  EXPECT_EQ(o.Output, TOutputFormat::Csv);

  // --by-date takes a usage row number and can be combined with a named period.
  o = Parse("usage --by-date 12 --period all");
  EXPECT_EQ(o.UsageView, TUsageView::ByDate);
  EXPECT_EQ(o.Row, 12u);
  EXPECT_EQ(o.Period, TUsagePeriod::All);

  // --by-hour takes a day and reads its row from --row; Report stays empty when no --report is
  // given.
  o = Parse("usage --by-hour 2025-01-31 --row 3 --json");
  EXPECT_EQ(o.UsageView, TUsageView::ByHour);
  EXPECT_EQ(Common::DateToXMLText(o.Day), "2025-01-31");
  EXPECT_EQ(o.Row, 3u);
  EXPECT_FALSE(o.Report);

  // Reports: the form, and a file or standard output.
  o = Parse("usage --period all --report html -o /tmp/may.htm");
  EXPECT_EQ(o.Report, Cross::TReportFormat::Html);
  EXPECT_EQ(o.ReportFile, "/tmp/may.htm");
  o = Parse("usage --by-date 4 --report=txt --output=days.txt");
  EXPECT_EQ(o.Report, Cross::TReportFormat::Text);
  EXPECT_EQ(o.ReportFile, "days.txt");
  // Without -o or --output the report file stays empty, meaning the report goes to standard
  // output.
  o = Parse("usage --by-hour 2025-01-31 --report csv");
  EXPECT_EQ(o.Report, Cross::TReportFormat::Csv);
  EXPECT_EQ(o.ReportFile, "");
}

TEST(QlctlArgsTest, SettingsForms) {
  TCliOptions o = Parse("settings");
  EXPECT_EQ(o.Command, TCommandKind::SettingsShow);
  // A bare settings command leaves every setting empty, so nothing is changed.
  EXPECT_FALSE(o.LanFilter || o.MonthStart || o.ClearPassword);
  o = Parse("settings --json");
  EXPECT_EQ(o.Command, TCommandKind::SettingsShow);
  EXPECT_EQ(o.Output, TOutputFormat::Json);
  // LanFilter holding false means "set to off"; it is not the same as not given, which the
  // SettingsShow case checks.
  o = Parse("settings --lan-filter off --month-start 31");
  EXPECT_EQ(o.Command, TCommandKind::SettingsSet);
  EXPECT_EQ(o.LanFilter, false);
  EXPECT_EQ(o.MonthStart, 31);
  // A file name of "-" is accepted as it is here; the command tests read that password from
  // standard input.
  o = Parse("settings --new-password-file=-");
  EXPECT_EQ(o.Command, TCommandKind::SettingsSet);
  EXPECT_EQ(o.NewPasswordFile, "-");
  o = Parse("settings --clear-password");
  EXPECT_EQ(o.Command, TCommandKind::SettingsSet);
  EXPECT_TRUE(o.ClearPassword);
}

// Each line must throw EUsageError. The expected text only has to appear in the message, so a
// prefix such as "PID must be a number" also matches the full message that quotes the value.
TEST(QlctlArgsTest, RejectedCommandLinesSayWhy) {
  struct Case {
    const char* line;
    const char* message;
  };
  const Case cases[] = {
      {"", "no command given"},
      {"--host", "option --host needs a value"},
      {"frobnicate", "unknown command \"frobnicate\""},
      {"top --fast", "unknown option --fast"},
      {"top --once=yes", "option --once takes no value"},
      {"top extra", "unexpected argument \"extra\" after top"},
      {"top --csv", "top does not take --csv"},
      {"connections", "connections needs a PID"},
      {"connections 0", "PID must be a number from 1 to 4294967295, not \"0\""},
      {"connections 4294967296", "PID must be a number from 1 to 4294967295"},
      {"connections -5", "unknown option -5"},
      {"connections 12x", "PID must be a number"},
      {"limit 5", "limit needs --recv or --send (or both)"},
      {"limit 5 --recv -1", "--recv needs a number from 0 to 2147483647, not \"-1\""},
      {"limit 5 --recv 2147483648", "--recv needs a number from 0 to 2147483647"},
      {"limit 5 --recv +1", "--recv needs a number"},
      {"delay 5 --off", "delay does not take --off"},
      {"block 5 6", "unexpected argument \"6\" after block"},
      {"block 5 --recv 1", "block does not take --recv"},
      {"priority 5", "priority needs a PID and high, normal or low"},
      {"priority 5 urgent", "priority must be high, normal or low, not \"urgent\""},
      {"autoblock", "autoblock needs list, add PATTERN or remove PATTERN"},
      {"autoblock purge", "autoblock needs list, add or remove, not \"purge\""},
      {"autoblock add", "autoblock needs a PATTERN after add or remove"},
      {"autoblock list --csv", "autoblock list does not take --csv"},
      {"autoblock add /opt/g\xFFmes/*", "autoblock add needs a PATTERN of UTF-8 text"},
      {"device-limit --off --recv 1", "--off excludes --recv and --send"},
      {"device-limit --recv 1 --json", "--json only goes with showing the device limit"},
      {"usage --period weekly", "--period must be this-month, last-month, this-year or all, not \"weekly\""},
      {"usage --period all --from 2024-01-01 --to 2024-01-02", "--period excludes --from and --to"},
      {"usage --from 2024-01-01", "--from and --to go together"},
      {"usage --from 2024-02-30 --to 2024-03-01", "--from needs a date as YYYY-MM-DD, not \"2024-02-30\""},
      {"usage --from 2024-03-02 --to 2024-03-01", "--to is before --from"},
      {"usage --json --csv", "--json and --csv exclude each other"},
      {"usage --by-hour 2024-01-01 --period all", "--by-hour names its day; it takes no period"},
      {"usage --by-date 1 --by-hour 2024-01-01", "--by-date excludes --by-hour"},
      {"usage --row 4", "--row goes with --by-hour"},
      {"usage --by-date x", "--by-date needs a usage row number, not \"x\""},
      {"usage --report pdf", "--report must be html, txt or csv, not \"pdf\""},
      {"usage --report", "option --report needs a value"},
      {"usage --report csv --csv", "--report excludes --json and --csv"},
      {"usage --json --report html", "--report excludes --json and --csv"},
      {"usage -o usage.csv", "-o FILE goes with --report html|txt|csv"},
      {"usage --report csv -o", "option -o needs a value"},
      {"usage --report csv --output=", "--output needs a file name"},
      {"top --report html", "top does not take --report"},
      {"settings --report csv -o x", "settings does not take --report"},
      {"--password secret top", "passwords are not taken on the command line"},
      {"--password-file= top", "--password-file needs a file name"},
      {"settings --lan-filter yes", "--lan-filter must be on or off, not \"yes\""},
      {"settings --month-start 0", "--month-start needs a day from 1 to 31, not \"0\""},
      {"settings --month-start 32", "--month-start needs a day from 1 to 31"},
      {"settings --new-password hunter2", "passwords are not taken on the command line"},
      {"settings --new-password-file f --clear-password", "--new-password-file excludes --clear-password"},
      {"settings --clear-password --json", "--json only goes with showing the settings"},
      {"settings --recv 5", "settings does not take --recv"},
      {"settings extra", "unexpected argument \"extra\" after settings"},
      {"top --month-start 3", "top does not take --month-start"},
  };
  // A line that parses without throwing is reported as accepted; any other exception type ends the
  // test with an error.
  for (const auto& c : cases) {
    try {
      Parse(c.line);
      ADD_FAILURE() << "accepted: " << c.line;
    } catch (const EUsageError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.line << " -> " << e.what();
      // Each message must fit on one line.
      EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos) << c.line;
    }
  }
}

// Each command and key option must appear somewhere in the usage text; the stream message names
// the one that is missing.
TEST(QlctlArgsTest, UsageTextNamesEveryCommand) {
  const std::string usage = USAGE_TEXT;
  for (const char* word : {"top", "connections PID", "usage", "limit PID", "delay PID", "block PID", "unblock PID",
                           "priority PID", "autoblock list", "autoblock add", "autoblock remove", "device-limit",
                           "discover", "settings", "--lan-filter", "--month-start", "--new-password-file",
                           "--clear-password", "--password-file", "--host", "--version"})
    EXPECT_NE(usage.find(word), std::string::npos) << word;
}

} // namespace
