// Black-box tests of qlctl: the real qlctl binary against a real QLCore (simulated packet
// backend, its own data folder and port, commands on loopback only). The process table
// is the machine's real one, so a child started here shows up in it.

#include "Common/HttpComm/GUIHttpClient.h"
#include "Common/IPUtil.h"
#include "Support/ChildProcess.h"
#include "Support/FreePort.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <netinet/in.h>
#include <poll.h>
#include <sqlite3.h>
#include <sstream>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using TestSupport::TChildProcess;
using TestSupport::FreePort;
using TestSupport::TTempDir;
using TestSupport::WriteFile;

namespace {

struct TRun {
  int Exit = -1;
  std::string Out;
  std::string Err;
};

// Runs qlctl to its end; nothing from the test's environment chooses a password.
TRun RunQlctl(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
  std::vector<std::string> fullEnv{"QLCTL_PASSWORD_FILE="};
  fullEnv.insert(fullEnv.end(), env.begin(), env.end());
  TChildProcess qlctl(QLCTL_PATH, args, fullEnv);
  TRun run;
  run.Exit = qlctl.WaitFor(30s).value_or(-1);
  run.Out = qlctl.Stdout();
  run.Err = qlctl.Stderr();
  return run;
}

// A failure's whole standard error: one line naming qlctl.
void ExpectOneErrorLine(const TRun& run, const std::string& contains, const std::string& what) {
  // rfind with position 0 matches only at the very start, so this checks that "qlctl: " is a
  // prefix rather than appearing anywhere.
  EXPECT_EQ(run.Err.rfind("qlctl: ", 0), 0u) << what << ": " << run.Err;
  // This check must come before the newline check. On an empty string size() - 1 wraps to npos,
  // which is also what find returns when there is no newline, so that check would pass on nothing.
  ASSERT_FALSE(run.Err.empty()) << what;
  // The first newline being the last character means exactly one line, ended by its newline.
  EXPECT_EQ(run.Err.find('\n'), run.Err.size() - 1) << what << ": " << run.Err;
  EXPECT_NE(run.Err.find(contains), std::string::npos) << what << ": " << run.Err;
}

// Splits on LF only, so a CR before each LF stays on its line, which the text-report checks rely
// on. A final newline does not add an empty last entry.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Each test gets a fresh QLCore on a free port, with its data folder under a new temporary
// directory. Database rows, rules and settings therefore never carry over from one test to the
// next.
class QlctlAgainstQLCore : public ::testing::Test {
protected:
  void SetUp() override {
    FPort = FreePort();
    // LocalOnly=1 makes the service take commands on loopback only, which is all these tests use.
    WriteFile(FDir.Path() / "QLService.conf", "[Parameters]\nLocalOnly=1\n");
    FCore = std::make_unique<TChildProcess>(
        QLCORE_PATH, std::vector<std::string>{"--data-dir", (FDir.Path() / "data").string(), "--config",
                                              (FDir.Path() / "QLService.conf").string(), "--port",
                                              std::to_string(FPort), "--backend", "sim"});
    // The service prints this line to standard error once it is ready, and commands sent earlier
    // could find nothing listening. After 20 seconds the test fails and shows what the service
    // printed.
    ASSERT_TRUE(FCore->WaitForStderr("Quillon engine has started", 20s)) << FCore->Stderr();
  }
  void TearDown() override {
    // SIGTERM asks for an orderly stop. Expecting exit 0 makes every test also check that the
    // service shuts down cleanly after the commands it received.
    FCore->Signal(SIGTERM);
    EXPECT_EQ(FCore->WaitFor(10s), 0) << FCore->Stderr();
  }

  // Loopback and this fixture's port, in the H:PORT form that --host takes.
  std::string Host() const { return "127.0.0.1:" + std::to_string(FPort); }

  TRun Qlctl(std::vector<std::string> args, const std::vector<std::string>& env = {}) {
    // The global --host option goes in front of the command words, where qlctl's usage line puts
    // global options.
    args.insert(args.begin(), {"--host", Host()});
    return RunQlctl(args, env);
  }

  // The `top --once --json` record of pid, waiting for the service's once-a-second scan
  // to find it; null when it never does.
  nlohmann::json WaitForProcess(pid_t pid) {
    // Up to 50 polls 200 ms apart, about ten seconds plus the runs themselves. That gives the
    // once-a-second scan several chances to see a newly started child.
    for (int attempt = 0; attempt < 50; ++attempt) {
      const TRun run = Qlctl({"top", "--once", "--json"});
      EXPECT_EQ(run.Exit, 0) << run.Err;
      // A failing qlctl returns null at once instead of retrying, and the EXPECT above has already
      // recorded the failure.
      if (run.Exit != 0) return nullptr;
      const auto doc = nlohmann::json::parse(run.Out);
      for (const auto& p : doc["processes"])
        if (p["pid"] == pid) return p;
      std::this_thread::sleep_for(200ms);
    }
    return nullptr;
  }

  // Temporary directory holding the config file, the service's data folder, password files,
  // reports and the auto-block pattern directory.
  TTempDir FDir;
  std::uint16_t FPort = 0;
  std::unique_ptr<TChildProcess> FCore;
};

TEST_F(QlctlAgainstQLCore, TopOnceListsRunningProcessesByName) {
  // A long-lived child gives top a process with a known pid and name. Its 120 seconds outlast the
  // test.
  TChildProcess sleeper("/bin/sleep", {"120"});
  // Waiting first makes sure the text run below comes after the service has scanned the sleeper.
  ASSERT_FALSE(WaitForProcess(sleeper.Pid()).is_null());

  const TRun run = Qlctl({"top", "--once"});
  ASSERT_EQ(run.Exit, 0) << run.Err;
  EXPECT_EQ(run.Err, "");
  const auto lines = Lines(run.Out);
  // At least a summary line, the line after it, the column heading on the third line and one
  // process row.
  ASSERT_GE(lines.size(), 4u) << run.Out;
  // The summary starts with the host string followed by two spaces.
  EXPECT_EQ(lines[0].rfind(Host() + "  ", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find(" processes"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("  download "), std::string::npos) << lines[0];
  EXPECT_NE(lines[2].find("PID  NAME "), std::string::npos) << lines[2];
  EXPECT_NE(lines[2].find("  DOWNLOAD  UPLOAD  RECEIVED  SENT  PRIORITY  CONTROL"), std::string::npos) << lines[2];
  // The service's own process and the sleeper, each on its row under its program name.
  const std::string own = std::to_string(sleeper.Pid()) + "  sleep ";
  const std::string core = std::to_string(FCore->Pid()) + "  QLCore ";
  bool sawSleeper = false;
  bool sawCore = false;
  for (const auto& line : lines) {
    sawSleeper = sawSleeper || line.find(own) != std::string::npos;
    sawCore = sawCore || line.find(core) != std::string::npos;
  }
  EXPECT_TRUE(sawSleeper) << run.Out;
  EXPECT_TRUE(sawCore) << run.Out;
}

TEST_F(QlctlAgainstQLCore, TopJsonRecordsAndLiveRefreshUntilStopped) {
  TChildProcess sleeper("/bin/sleep", {"120"});
  const nlohmann::json record = WaitForProcess(sleeper.Pid());
  ASSERT_FALSE(record.is_null());
  EXPECT_EQ(record["name"], "sleep");
  // Only the last path component is compared, from the final '/' on, so the directory the binary
  // was found in does not matter.
  EXPECT_EQ(record["path"].get<std::string>().substr(record["path"].get<std::string>().rfind('/')), "/sleep");
  EXPECT_EQ(record["ctrl_type"], "regular");
  EXPECT_EQ(record["priority"], "normal");
  // is_number_unsigned also rejects a negative or fractional rate.
  EXPECT_TRUE(record["recv_rate"].is_number_unsigned());

  // Without --once: one document per second until SIGTERM, then a clean exit.
  TChildProcess live(QLCTL_PATH, {"--host", Host(), "top", "--json"}, {"QLCTL_PASSWORD_FILE="});
  // At one document per second, 2.5 seconds gives 2 to 4 lines, which leaves slack for startup
  // delay and timing either way.
  std::this_thread::sleep_for(2500ms);
  live.Signal(SIGTERM);
  // Exit 0 after SIGTERM means qlctl treats the signal as the normal end of the live view.
  ASSERT_EQ(live.WaitFor(10s), 0) << live.Stderr();
  // Each document is written on one line, so the line count is the document count.
  const auto documents = Lines(live.Stdout());
  EXPECT_GE(documents.size(), 2u);
  EXPECT_LE(documents.size(), 4u);
  for (const auto& line : documents) EXPECT_FALSE(nlohmann::json::parse(line)["processes"].empty());
}

TEST_F(QlctlAgainstQLCore, ProcessSettingsShowInTopAndConnections) {
  TChildProcess sleeper("/bin/sleep", {"120"});
  ASSERT_FALSE(WaitForProcess(sleeper.Pid()).is_null());
  const std::string pid = std::to_string(sleeper.Pid());

  // Limits are in KiB/s and are printed receive first, then send, as "100/50".
  TRun run = Qlctl({"limit", pid, "--recv", "100", "--send", "50"});
  ASSERT_EQ(run.Exit, 0) << run.Err;
  EXPECT_EQ(run.Out, "sleep (pid " + pid + "): limited 100/50 KiB/s, priority normal\n");

  run = Qlctl({"connections", pid});
  ASSERT_EQ(run.Exit, 0) << run.Err;
  EXPECT_EQ(Lines(run.Out)[0], "sleep (pid " + pid + ")  control: limited 100/50 KiB/s  priority: normal  0 connections");

  run = Qlctl({"top", "--once"});
  ASSERT_EQ(run.Exit, 0) << run.Err;
  bool limitedRow = false;
  for (const auto& line : Lines(run.Out))
    limitedRow = limitedRow || (line.find(pid + "  sleep ") != std::string::npos &&
                                line.find("limited 100/50 KiB/s") != std::string::npos);
  EXPECT_TRUE(limitedRow) << run.Out;

  // A block keeps the limits, so unblocking and limiting again finds them.
  ASSERT_EQ(Qlctl({"block", pid}).Exit, 0);
  // Read back through top, so the block is checked in the service's own listing rather than in
  // qlctl's reply.
  nlohmann::json record = WaitForProcess(sleeper.Pid());
  EXPECT_EQ(record["ctrl_type"], "blocked");
  EXPECT_EQ(record["recv_limit_kib"], 100);
  run = Qlctl({"unblock", pid});
  // Unblocking returns to regular, not limited, even though the limits were kept.
  EXPECT_EQ(run.Out, "sleep (pid " + pid + "): regular, priority normal\n");
  run = Qlctl({"priority", pid, "low"});
  EXPECT_EQ(run.Out, "sleep (pid " + pid + "): regular, priority low\n");
  run = Qlctl({"delay", pid, "--send", "30"});
  // A dash stands for the direction not given. The low priority set just before carries over.
  EXPECT_EQ(run.Out, "sleep (pid " + pid + "): delayed -/30 ms, priority low\n");
  record = WaitForProcess(sleeper.Pid());
  EXPECT_EQ(record["ctrl_type"], "delayed");
  EXPECT_EQ(record["send_delay_ms"], 30);
  // The send limit of 50 from the earlier limit command is still stored after the delay.
  EXPECT_EQ(record["send_limit_kib"], 50);
  EXPECT_EQ(record["priority"], "low");

  // A process id the service does not know fails without changing anything.
  run = Qlctl({"limit", "4294967295", "--recv", "1"});
  EXPECT_EQ(run.Exit, 1);
  ExpectOneErrorLine(run, "no process with PID 4294967295", "unknown pid");
}

TEST_F(QlctlAgainstQLCore, AutoBlockRulesAndTheServicesRefusal) {
  // The pattern names a directory that does not exist yet, so the rule is added before its target
  // exists.
  const std::string pattern = (FDir.Path() / "apps").string() + "/*";
  TRun run = Qlctl({"autoblock", "add", pattern});
  ASSERT_EQ(run.Exit, 0) << run.Err;
  EXPECT_EQ(run.Out, "auto-block rule added: " + pattern + "\n");

  run = Qlctl({"autoblock", "add", pattern});
  // The database's constraint message reaches the user as qlctl's single error line, and nothing
  // goes to standard output.
  EXPECT_EQ(run.Exit, 1);
  EXPECT_EQ(run.Out, "");
  ExpectOneErrorLine(run, "Abort due to constraint violation", "second add");

  // Created after the rule was added, so "exists" reflects the directory at listing time, not at
  // adding time.
  std::filesystem::create_directory(FDir.Path() / "apps");
  run = Qlctl({"autoblock", "list", "--json"});
  ASSERT_EQ(run.Exit, 0) << run.Err;
  const auto rules = nlohmann::json::parse(run.Out);
  ASSERT_EQ(rules.size(), 1u);
  EXPECT_EQ(rules[0]["pattern"], pattern);
  EXPECT_EQ(rules[0]["exists"], true);

  // Removing a pattern that was never added still exits 0.
  run = Qlctl({"autoblock", "remove", "/never/added"});
  EXPECT_EQ(run.Exit, 0) << run.Err;
  run = Qlctl({"autoblock", "remove", pattern});
  EXPECT_EQ(run.Exit, 0) << run.Err;
  // With no rules left, only the heading is printed.
  EXPECT_EQ(Lines(Qlctl({"autoblock", "list"}).Out), std::vector<std::string>{"PATTERN  EXISTS"});
}

TEST_F(QlctlAgainstQLCore, DeviceLimitUsageAndDiscovery) {
  // Only --recv is given, so the unset send direction prints as "-".
  TRun run = Qlctl({"device-limit", "--recv", "300"});
  ASSERT_EQ(run.Exit, 0) << run.Err;
  EXPECT_NE(run.Out.find("device control: limited 300/- KiB/s"), std::string::npos) << run.Out;
  // The JSON form also names the node, which must match this machine's computer name.
  const auto device = nlohmann::json::parse(Qlctl({"device-limit", "--json"}).Out);
  EXPECT_EQ(device["recv_limit_kib"], 300);
  EXPECT_EQ(device["node"], Common::GetComputerName());
  run = Qlctl({"device-limit", "--off"});
  EXPECT_NE(run.Out.find("device control: regular"), std::string::npos) << run.Out;

  // A fresh database has no usage: the lists are empty but well formed.
  run = Qlctl({"usage", "--period", "all", "--csv"});
  ASSERT_EQ(run.Exit, 0) << run.Err;
  EXPECT_EQ(run.Out, "\"row\",\"flags\",\"description\",\"path\",\"recv_bytes\",\"send_bytes\"\n");
  run = Qlctl({"usage", "--from", "2024-01-01", "--to", "2024-12-31", "--by-date", "0", "--json"});
  ASSERT_EQ(run.Exit, 0) << run.Err;
  EXPECT_TRUE(nlohmann::json::parse(run.Out).is_array());

  // Asked at its own address and port, the service answers with its computer name.
  run = Qlctl({"discover"});
  ASSERT_EQ(run.Exit, 0) << run.Err;
  EXPECT_EQ(run.Out, Common::GetComputerName() + "\n");
}

TEST_F(QlctlAgainstQLCore, UsageListsWhatTheDatabaseHolds) {
  // Hours of one program as the usage queue would have written them.
  sqlite3* db = nullptr;
  // The service created this database on start. Rows are written into it directly while the
  // service runs.
  ASSERT_EQ(sqlite3_open((FDir.Path() / "data" / "Quillon.DB").c_str(), &db), SQLITE_OK);
  // The running service may hold the database lock. Waiting up to 10 seconds lets the inserts
  // through instead of failing with SQLITE_BUSY.
  sqlite3_busy_timeout(db, 10000);
  char* error = nullptr;
  // USAGE columns, as the outputs below show: date, hour, process id, bytes received, bytes sent.
  const int rc = sqlite3_exec(db,
                              "INSERT INTO PROCESS (ID, FILE_NAME, FILE_DESC) VALUES (900, '/opt/test/app', 'Test, App');"
                              "INSERT INTO USAGE VALUES ('2024-05-01', 3, 900, 1536, 100);"
                              "INSERT INTO USAGE VALUES ('2024-05-01', 4, 900, 1000, 0);"
                              "INSERT INTO USAGE VALUES ('2024-05-02', 0, 900, 0, 2048);",
                              nullptr, nullptr, &error);
  EXPECT_EQ(rc, SQLITE_OK) << (error ? error : "");
  sqlite3_free(error);
  sqlite3_close(db);

  const std::vector<std::string> may{"--from", "2024-05-01", "--to", "2024-05-31"};
  std::vector<std::string> args{"usage", "--csv"};
  args.insert(args.end(), may.begin(), may.end());
  TRun run = Qlctl(args);
  ASSERT_EQ(run.Exit, 0) << run.Err;
  // The one row sums all three hours: received 1536 + 1000 + 0 = 2536, sent 100 + 0 + 2048 = 2148.
  // The description is quoted because it holds a comma; the path is not.
  EXPECT_EQ(run.Out, "\"row\",\"flags\",\"description\",\"path\",\"recv_bytes\",\"send_bytes\"\n"
                     "900,0,\"Test, App\",/opt/test/app,2536,2148\n");

  args = {"usage", "--by-date", "900", "--csv"};
  args.insert(args.end(), may.begin(), may.end());
  run = Qlctl(args);
  // One row per day, later day first. The earlier day sums its two hours to 2536 received and 100
  // sent.
  EXPECT_EQ(run.Out, "\"date\",\"recv_bytes\",\"send_bytes\"\n2024-05-02,0,2048\n2024-05-01,2536,100\n") << run.Err;

  run = Qlctl({"usage", "--by-hour", "2024-05-01", "--row", "900"});
  // Sizes are divided by 1024 and shown with one decimal: 1536 B is 1.5 KB, the 1636 B total is
  // 1.6 KB, and 1000 B rounds to 1.0 KB. Values under 1 KB stay in bytes.
  EXPECT_EQ(run.Out,
            "HOUR   DOWNLOAD  UPLOAD   TOTAL\n"
            "03:00    1.5 KB   100 B  1.6 KB\n"
            "04:00    1.0 KB     0 B  1.0 KB\n")
      << run.Err;

  run = Qlctl({"usage", "--period", "all"});
  const auto lines = Lines(run.Out);
  ASSERT_EQ(lines.size(), 3u) << run.Out << run.Err;
  // 2536 / 1024 = 2.48 shows as 2.5 KB, 2148 shows as 2.1 KB, and their sum 4684 as 4.6 KB.
  EXPECT_EQ(lines[1], "900  /opt/test/app     2.5 KB  2.1 KB  4.6 KB");
  // Nothing in this month of the current year.
  run = Qlctl({"usage", "--json"});
  EXPECT_EQ(run.Out, "[]\n") << run.Err;
}

// Rows of a CSV text as a spreadsheet reads them: quoted fields may hold the separator,
// doubled quotes and line breaks; records end in CR LF or LF.
std::vector<std::vector<std::string>> ParseCsv(const std::string& text, char separator) {
  // Starts with one empty row for the first record, and each line break opens the next row.
  std::vector<std::vector<std::string>> rows(1);
  std::string field;
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      // Inside quotes, a doubled quote stands for one literal quote and a single quote ends the
      // quoted part. Anything else, separators and line breaks included, is kept in the field.
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') field += text[++i];
      else if (c == '"') quoted = false;
      else field += c;
    } else if (c == '"') {
      quoted = true;
    } else if (c == separator) {
      rows.back().push_back(std::move(field));
      field.clear();
    } else if (c == '\n' || c == '\r') {
      // CR LF counts as one record end, so a report with CR LF endings does not produce empty rows
      // between records.
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      rows.back().push_back(std::move(field));
      field.clear();
      rows.emplace_back();
    } else {
      field += c;
    }
  }
  // The final line break leaves an empty row behind, which is removed here. For example, a,"b,c"
  // followed by CR LF parses to one row of two fields, a and b,c.
  if (rows.back().empty()) rows.pop_back();
  return rows;
}

std::string ReadWhole(const std::filesystem::path& path) {
  // Binary mode keeps CR LF and the leading byte order mark exactly as written.
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

TEST_F(QlctlAgainstQLCore, UsageReportsAsTheConsoleSavesThem) {
  // Three programs of May 2024 as the usage queue would have written them: one with a
  // description holding a comma and a blank, one with a non-ASCII name and no
  // description, one whose description holds quotes and markup.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((FDir.Path() / "data" / "Quillon.DB").c_str(), &db), SQLITE_OK);
  sqlite3_busy_timeout(db, 10000);
  char* error = nullptr;
  const int rc = sqlite3_exec(db,
                              "INSERT INTO PROCESS (ID, FILE_NAME, FILE_DESC) VALUES (900, '/opt/test/app', 'Test, App');"
                              "INSERT INTO PROCESS (ID, FILE_NAME, FILE_DESC) VALUES (901, '/opt/тест/Программа', '');"
                              "INSERT INTO PROCESS (ID, FILE_NAME, FILE_DESC) VALUES (902, '/usr/bin/tool', 'Tool \"X\" <beta>');"
                              "INSERT INTO USAGE VALUES ('2024-05-01', 3, 900, 1536, 100);"
                              "INSERT INTO USAGE VALUES ('2024-05-02', 0, 900, 1000, 2048);"
                              "INSERT INTO USAGE VALUES ('2024-05-03', 10, 901, 5000000, 0);"
                              "INSERT INTO USAGE VALUES ('2024-05-03', 11, 902, 10, 0);",
                              nullptr, nullptr, &error);
  EXPECT_EQ(rc, SQLITE_OK) << (error ? error : "");
  sqlite3_free(error);
  sqlite3_close(db);
  const std::string host = Common::GetComputerName();
  const std::vector<std::string> may{"usage", "--from", "2024-05-01", "--to", "2024-05-31"};
  // The default env sets a UTF-8 locale so the reports treat non-ASCII names as characters. A
  // caller can pass another env.
  const auto report = [&](const std::string& form, const std::filesystem::path& file,
                          const std::vector<std::string>& env = {"LC_ALL=C.UTF-8"}) {
    std::vector<std::string> args = may;
    args.insert(args.end(), {"--report", form, "-o", file.string()});
    return Qlctl(args, env);
  };

  // CSV: read back as a spreadsheet would, every field where it belongs.
  TRun run = report("csv", FDir.Path() / "may.csv");
  ASSERT_EQ(run.Exit, 0) << run.Err;
  // With -o the report goes to the file, and nothing goes to standard output.
  EXPECT_EQ(run.Out, "");
  const std::string csv = ReadWhole(FDir.Path() / "may.csv");
  // The CSV file begins with the UTF-8 byte order mark, which substr(3) skips before parsing.
  ASSERT_EQ(csv.rfind("\xEF\xBB\xBF", 0), 0u) << csv;
  // Host line, header, total, then programs by total descending: 5000000, 4684 and 10. Downloaded
  // is 5000000 + 2536 + 10 = 5002546 and uploaded 2148, for 5004694 in all. The name is the
  // description, or the file's base name when the description is empty.
  const std::vector<std::vector<std::string>> expected = {
      {host},
      {"Name", "Downloaded", "Uploaded", "Total"},
      {"Total", "5002546", "2148", "5004694"},
      {"Программа", "5000000", "0", "5000000"},
      {"Test, App", "2536", "2148", "4684"},
      {"Tool \"X\" <beta>", "10", "0", "10"},
  };
  EXPECT_EQ(ParseCsv(csv.substr(3), ','), expected);
  // The raw text has CR LF endings, the comma-holding name in quotes and the numbers bare.
  EXPECT_NE(csv.find("\r\n\"Test, App\",2536,2148,4684\r\n"), std::string::npos) << csv;

  // Text: right-aligned columns counted in characters, not bytes.
  run = report("txt", FDir.Path() / "may.txt");
  ASSERT_EQ(run.Exit, 0) << run.Err;
  const auto text = Lines(ReadWhole(FDir.Path() / "may.txt"));
  // Host line, heading, rule, total, and one line per program.
  ASSERT_EQ(text.size(), 7u);
  // Each line keeps its CR. Name is 15 characters wide, the length of the longest name, Tool "X"
  // <beta>.
  EXPECT_EQ(text[1], "           Name Downloaded Uploaded  Total\r");
  EXPECT_EQ(text[2], "=============== ========== ======== ======\r");
  // Программа is 9 characters in 18 bytes and gets 6 spaces of padding to reach 15. 5000000 B /
  // 1048576 = 4.77 shows as 4.8 MB, and the zero upload is left blank.
  EXPECT_EQ(text[4], "      Программа     4.8 MB          4.8 MB\r");
  EXPECT_EQ(text[6], "Tool \"X\" <beta>       10 B            10 B\r");

  // HTML: the markup in a name stays text; the zero upload is an empty cell.
  run = report("html", FDir.Path() / "may.htm");
  ASSERT_EQ(run.Exit, 0) << run.Err;
  const std::string html = ReadWhole(FDir.Path() / "may.htm");
  EXPECT_NE(html.find("     Tool &quot;X&quot; &lt;beta&gt;\r\n"), std::string::npos) << html;
  // No raw "<beta>" anywhere shows the name was escaped everywhere it appears.
  EXPECT_EQ(html.find("<beta>"), std::string::npos);
  EXPECT_NE(html.find("   <tr class=\"sum\">\r\n"), std::string::npos);
  EXPECT_NE(html.find("     &nbsp;\r\n"), std::string::npos);
  // The document ends with the closing tag and CR LF, with nothing after it.
  EXPECT_EQ(html.substr(html.size() - 9), "</html>\r\n");

  // Days of one program on standard output: the same bytes a file would get.
  run = Qlctl({"usage", "--by-date", "900", "--from", "2024-05-01", "--to", "2024-05-31", "--report", "csv"},
              {"LC_ALL=C.UTF-8"});
  // Without -o the report goes to standard output. Per day, 1000 + 2048 = 3048 and 1536 + 100 =
  // 1636.
  ASSERT_EQ(run.Exit, 0) << run.Err;
  EXPECT_EQ(run.Out, "\xEF\xBB\xBF" + host + "\r\n\"Date\",\"Downloaded\",\"Uploaded\",\"Total\"\r\n"
                     "2024-05-02,1000,2048,3048\r\n2024-05-01,1536,100,1636\r\n");

  // A place that cannot take the file: one clear line, exit 1, nothing written.
  for (const std::string& bad : {std::string("/sys/may.csv"), (FDir.Path() / "missing" / "may.csv").string()}) {
    // One target is a file under /sys that cannot be created, the other a file in a directory that
    // does not exist. The message names the path, then a colon and the reason.
    run = report("csv", bad);
    EXPECT_EQ(run.Exit, 1) << bad;
    ExpectOneErrorLine(run, "cannot write report " + bad + ": ", bad);
  }
}

// Where the locale writes decimal commas, the CSV report is separated by semicolons and
// sizes read "4,8 MB"; qlctl's own tables keep the point. The locale is compiled for the
// test (localedef), as a bare system has none.
TEST_F(QlctlAgainstQLCore, UsageReportFollowsTheLocalesDecimalComma) {
  const std::filesystem::path locales = FDir.Path() / "locales";
  std::filesystem::create_directories(locales);
  // LOCPATH points at this compiled copy below. When localedef fails, the test is skipped rather
  // than failed.
  if (std::system(("localedef -i de_DE -f UTF-8 " + (locales / "de_DE.UTF-8").string() + " >/dev/null 2>&1").c_str()) != 0)
    GTEST_SKIP() << "localedef or the de_DE locale source is not available";
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((FDir.Path() / "data" / "Quillon.DB").c_str(), &db), SQLITE_OK);
  sqlite3_busy_timeout(db, 10000);
  ASSERT_EQ(sqlite3_exec(db,
                         "INSERT INTO PROCESS (ID, FILE_NAME, FILE_DESC) VALUES (901, '/opt/x/Programm', '');"
                         "INSERT INTO USAGE VALUES ('2024-05-03', 10, 901, 5000000, 1536);",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  // LSAN_OPTIONS points the leak checker at a suppressions file for these locale runs.
  const std::vector<std::string> german{"LOCPATH=" + locales.string(), "LC_ALL=de_DE.UTF-8",
                                        "LSAN_OPTIONS=suppressions=" QLCTL_LSAN_SUPPRESSIONS};
  TRun run = Qlctl({"usage", "--period", "all", "--report", "csv"}, german);
  ASSERT_EQ(run.Exit, 0) << run.Err;
  // Semicolon separator, quoted header fields and bare numbers: 5000000 + 1536 = 5001536.
  EXPECT_NE(run.Out.find("\r\n\"Name\";\"Downloaded\";\"Uploaded\";\"Total\"\r\nTotal;5000000;1536;5001536\r\n"),
            std::string::npos) << run.Out;
  run = Qlctl({"usage", "--period", "all", "--report", "txt"}, german);
  // With the locale's comma, 1536 B shows as 1,5 KB and 5000000 B as 4,8 MB.
  EXPECT_NE(run.Out.find("Programm     4,8 MB   1,5 KB 4,8 MB\r\n"), std::string::npos) << run.Out;
  run = Qlctl({"usage", "--period", "all"}, german);
  EXPECT_NE(run.Out.find("4.8 MB"), std::string::npos) << run.Out;
  run = Qlctl({"usage", "--period", "all", "--csv"}, german);
  // The --csv output stays comma-separated, and the empty description is an empty field.
  EXPECT_NE(run.Out.find("901,0,,/opt/x/Programm,5000000,1536\n"), std::string::npos) << run.Out;
}

TEST_F(QlctlAgainstQLCore, PasswordOnlyFromItsFile) {
  // Give the service a password the way the console does, keeping its other settings.
  Common::TGUIHttpClient client("127.0.0.1", "", FPort);
  // Session setup returns the current settings. Their filter and month-start values are sent back
  // unchanged along with the password, so only the password changes.
  client.SendCommand(Common::TXMLCommand::XmlSessionSetup);
  auto& reader = client.Reader();
  reader.EnterNode("settings");
  const bool filtered = reader.ReadBool("filtered");
  const std::int32_t monthStarts = reader.ReadInteger("mstarts");
  client.SendCommand(Common::TXMLCommand::XmlSetSettings, {"filtered", "mstarts", "password"},
                     {filtered, monthStarts, std::string("right horse")});

  WriteFile(FDir.Path() / "right", "right horse\n");
  WriteFile(FDir.Path() / "wrong", "wrong horse\n");
  const std::string right = (FDir.Path() / "right").string();
  const std::string wrong = (FDir.Path() / "wrong").string();

  // A wrong password file and no password file give the same one-line refusal.
  TRun run = Qlctl({"--password-file", wrong, "device-limit"});
  EXPECT_EQ(run.Exit, 1);
  EXPECT_EQ(run.Err, "qlctl: Incorrect password\n");
  run = Qlctl({"device-limit"});
  EXPECT_EQ(run.Exit, 1);
  EXPECT_EQ(run.Err, "qlctl: Incorrect password\n");

  EXPECT_EQ(Qlctl({"--password-file", right, "device-limit"}).Exit, 0);
  // The environment variable works as an alternative to the option.
  EXPECT_EQ(Qlctl({"device-limit"}, {"QLCTL_PASSWORD_FILE=" + right}).Exit, 0);
  // The option wins over the environment.
  EXPECT_EQ(Qlctl({"--password-file", wrong, "device-limit"}, {"QLCTL_PASSWORD_FILE=" + right}).Exit, 1);

  // A password file that does not exist is its own error, still exit 1 on one line.
  run = Qlctl({"--password-file", (FDir.Path() / "missing").string(), "device-limit"});
  EXPECT_EQ(run.Exit, 1);
  ExpectOneErrorLine(run, "cannot read password file", "missing file");
}

TEST_F(QlctlAgainstQLCore, SettingsShowAndChangeKeepingWhatIsNotNamed) {
  WriteFile(FDir.Path() / "new", "n3w horse\n");
  const std::string fresh = (FDir.Path() / "new").string();
  struct Case {
    std::vector<std::string> args;
    std::string printed;
  };
  // Cases run in order against one service, and each depends on the state the previous ones left.
  // Month start 15 survives the filter change, and once a password is set, later cases must give
  // it.
  const Case cases[] = {
      {{"settings"}, "LAN filter    on\nMonth starts  day 1\nPassword      not set\n"},
      {{"settings", "--month-start", "15"}, "LAN filter    on\nMonth starts  day 15\nPassword      not set\n"},
      {{"settings", "--lan-filter", "off"}, "LAN filter    off\nMonth starts  day 15\nPassword      not set\n"},
      {{"settings", "--new-password-file", fresh}, "LAN filter    off\nMonth starts  day 15\nPassword      set\n"},
      {{"--password-file", fresh, "settings", "--month-start", "3"},
       "LAN filter    off\nMonth starts  day 3\nPassword      set\n"},
      {{"--password-file", fresh, "settings", "--json"}, "{\"lan_filter\":false,\"month_start\":3,\"password_set\":true}\n"},
  };
  for (const auto& c : cases) {
    const TRun run = Qlctl(c.args);
    EXPECT_EQ(run.Exit, 0) << run.Err;
    EXPECT_EQ(run.Out, c.printed) << c.args.back();
  }
  // The old (empty) password no longer opens the service; the new one does.
  TRun run = Qlctl({"settings"});
  EXPECT_EQ(run.Exit, 1);
  EXPECT_EQ(run.Err, "qlctl: Incorrect password\n");

  // A new password from standard input, then back to none.
  TChildProcess piped("/bin/sh", {"-c", "printf 'piped horse\\n' | " + std::string(QLCTL_PATH) + " --host " + Host() +
                                            " --password-file " + fresh + " settings --new-password-file -"},
                      {"QLCTL_PASSWORD_FILE="});
  EXPECT_EQ(piped.WaitFor(30s), 0) << piped.Stderr();
  WriteFile(FDir.Path() / "piped", "piped horse\n");
  const std::string pipedFile = (FDir.Path() / "piped").string();
  // The previous password stops working once the piped one is set.
  EXPECT_EQ(Qlctl({"--password-file", fresh, "settings"}).Exit, 1);
  run = Qlctl({"--password-file", pipedFile, "settings", "--clear-password"});
  EXPECT_EQ(run.Exit, 0) << run.Err;
  // Clearing returns to no password, while the filter and month start stay as they were set.
  EXPECT_EQ(run.Out, "LAN filter    off\nMonth starts  day 3\nPassword      not set\n");
}

TEST(QlctlProcess, UnreachableServiceIsOneLineAndExitOne) {
  const std::uint16_t port = FreePort(); // nobody listens there
  // top --once must connect, and failing to do so gives exit 1, empty output and one line naming
  // the URL.
  const TRun run = RunQlctl({"--host", "127.0.0.1:" + std::to_string(port), "top", "--once"});
  EXPECT_EQ(run.Exit, 1);
  EXPECT_EQ(run.Out, "");
  EXPECT_EQ(run.Err, "qlctl: Could not connect to http://127.0.0.1:" + std::to_string(port) + "\n");
}

TEST(QlctlProcess, WrongCommandLinesExitTwoWithoutContactingAnyone) {
  // In order: no command, an unknown command, an option the command lacks, a missing value, a
  // non-numeric pid, an unknown priority, month 13, a password on the command line, and --host
  // without its value.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"frobnicate"},
      {"top", "--csv"},
      {"limit", "12"},
      {"limit", "abc", "--recv", "1"},
      {"priority", "12", "urgent"},
      {"usage", "--from", "2024-13-01", "--to", "2024-12-31"},
      {"--password", "secret", "top"},
      {"--host"},
  };
  for (const auto& args : cases) {
    // An unroutable host: had qlctl tried to connect, the run would fail differently.
    std::vector<std::string> full{"--host", "192.0.2.1:9"};
    full.insert(full.end(), args.begin(), args.end());
    const TRun run = RunQlctl(full);
    std::string line;
    for (const auto& a : args) line += a + " ";
    // Exit 2 sets command-line errors apart from the exit 1 of service failures.
    EXPECT_EQ(run.Exit, 2) << line << run.Err;
    EXPECT_EQ(run.Out, "") << line;
    ExpectOneErrorLine(run, "(see qlctl --help)", line);
  }
}

TEST(QlctlProcess, DiscoverPrintsWhatAnswersWithNothingForTheTerminal) {
  // Anyone on the network may answer a discovery broadcast: here a fake service whose
  // "computer name" clears the screen and turns the line around.
  const int sock = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(sock, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
  socklen_t length = sizeof local;
  ASSERT_EQ(::getsockname(sock, reinterpret_cast<sockaddr*>(&local), &length), 0);
  std::thread answer([sock] {
    pollfd pfd{sock, POLLIN, 0};
    // Waits up to 20 seconds for qlctl's query. On timeout the thread ends without answering.
    if (::poll(&pfd, 1, 20000) != 1) return;
    char buffer[64];
    sockaddr_in asker{};
    socklen_t askerLength = sizeof asker;
    // The query's content is ignored; only the sender's address matters, as the destination of the
    // reply.
    if (::recvfrom(sock, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&asker), &askerLength) < 0) return;
    const std::string name = "\x1b[2J\xE2\x80\xAE" "evil\x07";
    ::sendto(sock, name.data(), name.size(), 0, reinterpret_cast<sockaddr*>(&asker), askerLength);
  });
  const TRun run = RunQlctl({"--host", "127.0.0.1:" + std::to_string(ntohs(local.sin_port)), "discover"});
  // Joined before closing, so the thread is done with the descriptor before it is closed.
  answer.join();
  ::close(sock);
  EXPECT_EQ(run.Exit, 0) << run.Err;
  // ESC and BEL are no characters of text (U+FFFD), the override a "?".
  EXPECT_EQ(run.Out, "\xEF\xBF\xBD[2J?evil\xEF\xBF\xBD\n");
}

TEST(QlctlProcess, HelpAndVersion) {
  TRun run = RunQlctl({"--help"});
  EXPECT_EQ(run.Exit, 0);
  // rfind at 0 means the output starts with the usage line.
  EXPECT_EQ(run.Out.rfind("Usage: qlctl [--host H[:PORT]] [--password-file F] COMMAND [options]\n", 0), 0u);
  run = RunQlctl({"--version"});
  EXPECT_EQ(run.Exit, 0);
  // Only the "qlctl " prefix is checked; what follows it is not fixed here.
  EXPECT_EQ(run.Out.rfind("qlctl ", 0), 0u);
}

} // namespace
