// Black-box tests of a running QLCore (simulated network, real processes): values the
// service must refuse, processes it must not end, and auto-block patterns whose stored
// and in-memory meanings must agree.

#include "Common/Exceptions.h"
#include "Common/HttpComm/GUIHttpClient.h"
#include "Support/ChildProcess.h"
#include "Support/FreePort.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <sqlite3.h>
#include <thread>

using namespace std::chrono_literals;
using Common::TCommandReader;
using Common::TCommandValue;
using Common::TXMLCommand;
using TestSupport::FreePort;
using TestSupport::TChildProcess;
using TestSupport::TTempDir;

namespace {

using TNames = std::vector<std::string>;
using TValues = std::vector<TCommandValue>;

// Each test runs against a fresh service and a sleep process of its own, which the service must
// already list before the test body starts.
class QLCoreCommandValues : public ::testing::Test {
protected:
  void SetUp() override {
    FPort = FreePort();
    // A process of our own for the service to list (and, once, to end).
    FSleeper = std::make_unique<TChildProcess>("/bin/sleep", std::vector<std::string>{"300"});
    // The service gets a fresh data directory, a config path that does not exist and the simulated
    // backend.
    FCore = std::make_unique<TChildProcess>(
        QLCORE_PATH, std::vector<std::string>{"--data-dir", Data().string(), "--config",
                                              (FDir.Path() / "absent.conf").string(), "--port",
                                              std::to_string(FPort), "--backend", "sim"});
    ASSERT_TRUE(FCore->WaitForStderr("Quillon engine has started", 20s)) << FCore->Stderr();
    // The client is created only once the start line has been seen.
    FClient = std::make_unique<Common::TGUIHttpClient>("127.0.0.1", "", FPort);
    // The running-process scan adds the sleeper within a second or two.
    for (int i = 0; i < 100 && !Listed(FSleeper->Pid()); ++i) std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(Listed(FSleeper->Pid()));
  }
  void TearDown() override {
    // The client is dropped before the service is signalled. The service must exit with status 0
    // within 10 s. The sleeper is then killed and reaped, whether or not a test has already ended
    // it.
    FClient.reset();
    FCore->Signal(SIGTERM);
    EXPECT_EQ(FCore->WaitFor(10s), 0) << FCore->Stderr();
    FSleeper->Signal(SIGKILL);
    FSleeper->WaitFor(5s);
  }

  // This path is shared by the service's command line and the database helpers below.
  std::filesystem::path Data() const { return FDir.Path() / "data"; }

  // After the command, the reader is reset to the root, so callers navigate from the top of the
  // reply. Any exception from SendCommand propagates to the caller.
  TCommandReader& Send(TXMLCommand command, const TNames& names = {}, const TValues& values = {}) {
    FClient->SendCommand(command, names, values);
    FClient->Reader().GoRoot();
    return FClient->Reader();
  }
  // Returns the exception text, or "<succeeded>" when nothing was thrown. An unexpected success
  // therefore shows up as a mismatched message rather than being lost.
  std::string Failure(TXMLCommand command, const TNames& names = {}, const TValues& values = {}) {
    try {
      FClient->SendCommand(command, names, values);
    } catch (const Common::Exception& e) {
      return e.what();
    }
    return "<succeeded>";
  }

  // Items of a reply list as "a|b|..." of the named values (all read as text).
  std::vector<std::string> List(TXMLCommand command, const char* container, const TNames& fields,
                                const TNames& names = {}, const TValues& values = {}) {
    // For each child index, PushNode and PopNode bring the reader back to the container before the
    // next EnterNodeByIndex. With fields {"pid","priority"}, a child gives a row such as "1234|0".
    TCommandReader& reader = Send(command, names, values);
    reader.EnterNode(container);
    std::vector<std::string> rows;
    for (int i = 0; i < reader.ChildCount(); ++i) {
      reader.PushNode();
      reader.EnterNodeByIndex(i);
      std::string row;
      for (const auto& field : fields) row += (row.empty() ? "" : "|") + reader.ReadString(field);
      rows.push_back(row);
      reader.PopNode();
    }
    return rows;
  }
  // The process table is requested with online set to false, and each row is compared as pid text.
  bool Listed(pid_t pid) {
    for (const auto& row : List(TXMLCommand::XmlGetProcessTable, "process", {"pid"}, {"online"}, {false}))
      if (row == std::to_string(pid)) return true;
    return false;
  }
  // pid|ctrl-type|priority|limits and delays of one listed process.
  std::string ProcessValues(pid_t pid) {
    // The check needs the "|" after the pid, so that pid 12 does not match a row that starts with
    // 123.
    for (const auto& row : List(TXMLCommand::XmlGetProcessTable, "process",
                                {"pid", "ctrl-type", "priority", "recv-limit", "send-limit", "recv-delay", "send-delay"},
                                {"online"}, {false}))
      if (row.starts_with(std::to_string(pid) + "|")) return row;
    return "<none>";
  }

  // Rows of the service's own database, read beside it (write-ahead log).
  std::vector<std::string> Rows(const std::string& sql) {
    // The database is opened read-only while the service holds it. The 5000 ms busy timeout waits
    // on the service's locks instead of failing at once.
    sqlite3* db = nullptr;
    std::vector<std::string> rows;
    EXPECT_EQ(sqlite3_open_v2((Data() / "Quillon.DB").c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    // If prepare failed, st stays null and the loop is skipped; the failure has already been
    // recorded.
    while (st && sqlite3_step(st) == SQLITE_ROW) {
      std::string row;
      for (int i = 0; i < sqlite3_column_count(st); ++i) {
        // NULL columns become empty fields, so a row of NULL, 3 reads "|3".
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
        row += (i ? "|" : "") + std::string(text ? text : "");
      }
      rows.push_back(row);
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return rows;
  }
  void Exec(const std::string& sql) {
    sqlite3* db = nullptr;
    // The connection is read-write. Because the helper returns void, ASSERT_EQ only leaves this
    // helper, not the whole test.
    ASSERT_EQ(sqlite3_open((Data() / "Quillon.DB").c_str(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, 5000);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
  }

  // Everything a refused command could have changed.
  std::vector<std::string> State() {
    std::vector<std::string> state;
    for (const char* sql : {"SELECT * FROM PROCESS ORDER BY ID", "SELECT * FROM DEVICE", "SELECT * FROM CONFIG ORDER BY 1",
                            "SELECT * FROM AUTOBLOCK"})
      for (auto& row : Rows(sql)) state.push_back(sql[14] + (":" + row));
    for (auto& row : List(TXMLCommand::XmlGetAutoBlock, "autoblock", {"filename"})) state.push_back("rule:" + row);
    TCommandReader& setup = Send(TXMLCommand::XmlSessionSetup);
    // PushNode and PopNode return the reader to the root between reading settings and entering
    // limits.
    setup.PushNode();
    setup.EnterNode("settings");
    state.push_back("mstarts:" + setup.ReadString("mstarts") + " filtered:" + setup.ReadString("filtered"));
    setup.PopNode();
    setup.EnterNode("limits");
    for (const char* name : {"ctrl-type", "recv-limit", "send-limit", "recv-delay", "send-delay"})
      state.push_back(std::string(name) + ":" + setup.ReadString(name));
    // This records the sleeper's per-process values as the service holds them in memory.
    state.push_back("sleeper:" + ProcessValues(FSleeper->Pid()));
    return state;
  }

  TTempDir FDir;
  std::uint16_t FPort = 0;
  std::unique_ptr<TChildProcess> FSleeper;
  std::unique_ptr<TChildProcess> FCore;
  std::unique_ptr<Common::TGUIHttpClient> FClient;
};

} // namespace

TEST_F(QLCoreCommandValues, RefusedValuesFailAndChangeNothing) {
  // The pid is stored as uint32 so that it is sent as an unsigned value, as a real console would
  // send it.
  const std::uint32_t pid = static_cast<std::uint32_t>(FSleeper->Pid());
  const std::string range = ": must be 1 to 2147483647";
  struct TCase {
    TXMLCommand Command;
    TNames Names;
    TValues Values;
    std::string Message;
  };
  // Each case is an out-of-range or malformed value together with the exact message expected. For
  // example, 2^32 + pid would equal the sleeper's pid if it were cut to 32 bits, but the service
  // must reject it and report the full 64-bit value.
  const TCase cases[] = {
      {TXMLCommand::XmlSetProcessLimit, {"pid", "ctrl-type", "recv-limit"}, {pid, 1, -1},
       "Invalid recv-limit -1: must not be negative"},
      {TXMLCommand::XmlSetProcessLimit, {"pid", "ctrl-type", "send-delay"}, {pid, 2, 60001},
       "Invalid send-delay 60001: must be 0 to 60000 ms"},
      {TXMLCommand::XmlSetProcessLimit, {"pid", "ctrl-type"}, {pid, 4}, "Invalid control type 4"},
      {TXMLCommand::XmlSetProcessLimit, {"pid", "ctrl-type"}, {(std::int64_t(1) << 32) + pid, 3},
       "Invalid pid " + std::to_string((std::int64_t(1) << 32) + pid) + range},
      {TXMLCommand::XmlSetProcessPriority, {"pid", "priority"}, {pid, 256}, "Invalid priority 256"},
      {TXMLCommand::XmlSetDeviceLimit, {"ctrl-type", "send-limit"}, {1, -2}, "Invalid send-limit -2: must not be negative"},
      {TXMLCommand::XmlSetDeviceLimit, {"ctrl-type", "recv-delay"}, {2, -1}, "Invalid recv-delay -1: must be 0 to 60000 ms"},
      {TXMLCommand::XmlSetSettings, {"filtered", "mstarts"}, {true, 0}, "Invalid mstarts 0: must be a day of the month, 1 to 31"},
      {TXMLCommand::XmlSetSettings, {"filtered", "mstarts"}, {true, 288}, "Invalid mstarts 288: must be a day of the month, 1 to 31"},
      {TXMLCommand::XmlSetSettings, {"mstarts", "password"}, {1, std::string(1025, 'x')},
       "Invalid password: longer than 1024 bytes"},
      {TXMLCommand::XmlSetSettings, {"mstarts", "password"}, {1, std::string("pass\tword")},
       "Invalid password: control characters are not allowed"},
      {TXMLCommand::XmlGetProcessUsage, {"type"}, {7}, "Invalid type 7: must be 0 to 4"},
      {TXMLCommand::XmlGetUsageByDate, {"row", "type"}, {std::uint64_t(0), 5}, "Invalid type 5: must be 0 to 4"},
      {TXMLCommand::XmlGetLargeFlow, {"type"}, {std::string("P")}, "Invalid type \"P\": must be h, p or c"},
      {TXMLCommand::XmlAddAutoBlock, {"filename"}, {std::string()},
       "Invalid filename \"\": an auto-block pattern must not be empty"},
      {TXMLCommand::XmlAddAutoBlock, {"filename"}, {std::string("/bin/a\x7f")},
       "Invalid filename: control characters are not allowed in an auto-block pattern"},
  };
  // Database rows, the rules in memory, session settings, device limits and the sleeper's values
  // must all be identical after every refusal.
  const auto before = State();
  for (const TCase& c : cases) {
    EXPECT_EQ(Failure(c.Command, c.Names, c.Values), c.Message) << Common::XMLCommandName(c.Command);
    // Each refused reply must also carry a false status.
    EXPECT_EQ(FClient->Reader().Status(), false);
  }
  EXPECT_EQ(State(), before);
  // None of it reached an assertion.
  EXPECT_EQ(FCore->Stderr().find("Assertion failure"), std::string::npos) << FCore->Stderr();
}

TEST_F(QLCoreCommandValues, EndProcessRefusesWhatItMustNotEnd) {
  const pid_t sleeper = FSleeper->Pid();
  const std::string range = ": must be 1 to 2147483647";
  // Cut to 32 bits, wide would be the sleeper's pid. The expected "Invalid pid" shows it is not
  // ended through that value.
  const std::int64_t wide = (std::int64_t(1) << 32) + sleeper;
  const std::pair<std::int64_t, std::string> cases[] = {
      {FCore->Pid(), "Process " + std::to_string(FCore->Pid()) + " is this service and cannot be ended"},
      {1, "Process 1 is the system's init process and cannot be ended"},
      {wide, "Invalid pid " + std::to_string(wide) + range},
      {0, "Invalid pid 0" + range},
      {-sleeper, "Invalid pid " + std::to_string(-sleeper) + range},
      {2147483647, "No process with id 2147483647"},
  };
  // After every refusal, the sleeper must still be running 200 ms later.
  for (const auto& [pid, message] : cases) EXPECT_EQ(Failure(TXMLCommand::XmlEndProcess, {"pid"}, {pid}), message);
  EXPECT_FALSE(FSleeper->WaitFor(200ms).has_value()) << "the sleeper must still run";
  // The service is still there, and ends what it may.
  Send(TXMLCommand::XmlEndProcess, {"pid"}, {std::uint32_t(sleeper)});
  // The sleeper must have exited within 5 s of the accepted command.
  EXPECT_TRUE(FSleeper->WaitFor(5s).has_value());
}

TEST_F(QLCoreCommandValues, AutoBlockPatternsMatchTheSameStoredAndRunning) {
  // Each name that a pattern should block is paired with a look-alike that differs only where the
  // pattern has "_", "%" or "*". SQL LIKE would also match these look-alikes.
  Exec("INSERT INTO PROCESS (FILE_NAME) VALUES ('/opt/a_b'), ('/opt/axb'), ('/opt/50%off'), ('/opt/50xoff'), "
       "('/opt/st*r/x'), ('/opt/stXr/x'), ('/opt/star/x')");
  for (const char* pattern : {"/opt/a_b", "/opt/50%off", "/opt/st*r/*"}) Send(TXMLCommand::XmlAddAutoBlock, {"filename"}, {std::string(pattern)});
  // CTRL_TYPE 3 marks blocked rows. Only the literal names and "/opt/st*r/x" are caught: "_", "%"
  // and the inner "*" match only themselves, while the trailing "*" matches the rest of the name.
  EXPECT_EQ(Rows("SELECT FILE_NAME FROM PROCESS WHERE FILE_NAME LIKE '/opt/%' AND CTRL_TYPE = 3 ORDER BY 1"),
            (std::vector<std::string>{"/opt/50%off", "/opt/a_b", "/opt/st*r/x"}));

  // Deleting what was never added releases nothing, wildcards or not.
  Send(TXMLCommand::XmlSetProcessLimit, {"pid", "ctrl-type", "recv-limit"}, {std::uint32_t(FSleeper->Pid()), 1, 64});
  const auto before = Rows("SELECT FILE_NAME, CTRL_TYPE, RECV_LIMIT FROM PROCESS ORDER BY 1");
  // None of these patterns was ever added, yet each contains a SQL or star wildcard.
  for (const char* pattern : {"%", "_%", "/opt/%", "*", "/opt/*"}) Send(TXMLCommand::XmlDelAutoBlock, {"filename"}, {std::string(pattern)});
  EXPECT_EQ(Rows("SELECT FILE_NAME, CTRL_TYPE, RECV_LIMIT FROM PROCESS ORDER BY 1"), before);
  // In order, the fields are pid, ctrl-type 1, priority 0, recv-limit 64, and send-limit,
  // recv-delay and send-delay all 0.
  EXPECT_EQ(ProcessValues(FSleeper->Pid()), std::to_string(FSleeper->Pid()) + "|1|0|64|0|0|0");

  // Deleting what was added releases exactly its programs.
  Send(TXMLCommand::XmlDelAutoBlock, {"filename"}, {std::string("/opt/a_b")});
  EXPECT_EQ(Rows("SELECT FILE_NAME FROM PROCESS WHERE FILE_NAME LIKE '/opt/%' AND CTRL_TYPE = 3 ORDER BY 1"),
            (std::vector<std::string>{"/opt/50%off", "/opt/st*r/x"}));
}

TEST_F(QLCoreCommandValues, ConcurrentAddAndDeleteLeaveDatabaseAndMemoryEqual) {
  // The sleeper's executable is resolved through /proc; canonical follows the link to the real
  // file.
  const std::string image = std::filesystem::canonical("/proc/" + std::to_string(FSleeper->Pid()) + "/exe").string();
  // The last two characters are dropped and "*" is added, so an image such as "/usr/bin/sleep"
  // gives "/usr/bin/sle*".
  const std::string pattern = image.substr(0, image.size() - 2) + "*"; // a prefix rule for the sleeper
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([this, t, &pattern] {
      Common::TGUIHttpClient client("127.0.0.1", "", FPort);
      for (int i = 0; i < 10; ++i) {
        try {
          client.SendCommand((i + t) % 2 ? TXMLCommand::XmlAddAutoBlock : TXMLCommand::XmlDelAutoBlock, {"filename"},
                             {pattern});
        } catch (const Common::Exception&) {
          // A second add of the same pattern fails on the constraint.
        }
      }
    });
  for (auto& t : threads) t.join();
  const auto stored = Rows("SELECT FILE_NAME FROM AUTOBLOCK");
  // After all threads join, the in-memory rule list must equal the stored rows, item for item.
  EXPECT_EQ(List(TXMLCommand::XmlGetAutoBlock, "autoblock", {"filename"}), stored);
  // If any rule survived, the sleeper's stored row must be blocked (3); if none did, it must be 0.
  const std::string ctrlType = stored.empty() ? "0" : "3";
  EXPECT_EQ(Rows("SELECT CTRL_TYPE FROM PROCESS WHERE FILE_NAME = '" + image + "'"), std::vector<std::string>{ctrlType});
  // This skips "pid|" in the in-memory row and takes the single ctrl-type digit.
  EXPECT_EQ(ProcessValues(FSleeper->Pid()).substr(std::to_string(FSleeper->Pid()).size() + 1, 1), ctrlType);
}
