// Black-box tests of the QLCore executable: options, version, signals, start failures and
// installation through a fake systemctl placed first on PATH.

#include "Common/Types/Version.h"
#include "Support/ChildProcess.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <sqlite3.h>

using namespace std::chrono_literals;
using TestSupport::ReadFile;
using TestSupport::TChildProcess;
using TestSupport::TTempDir;
using TestSupport::WriteFile;

namespace {

const std::string QLCORE = QLCORE_PATH;

// MESSAGE_TYPE and MESSAGE_TEXT of every EVENT row, in order, as "type:text" lines.
std::string EventRows(const std::filesystem::path& database) {
  sqlite3* db = nullptr;
  std::string rows;
  if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT MESSAGE_TYPE, MESSAGE_TEXT FROM EVENT ORDER BY ID", -1, &st, nullptr);
    while (st && sqlite3_step(st) == SQLITE_ROW)
      rows += std::to_string(sqlite3_column_int(st, 0)) + ":" +
              reinterpret_cast<const char*>(sqlite3_column_text(st, 1)) + "\n";
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return rows;
}

// Records every call in $FAKE_SYSTEMCTL_DIR/calls and keeps the unit's state in
// $FAKE_SYSTEMCTL_DIR/state, as systemd would report it.
const char* const FAKE_SYSTEMCTL = R"(#!/bin/sh
d="$FAKE_SYSTEMCTL_DIR"
echo "$*" >> "$d/calls"
case "$1" in
  show) if [ -f "$d/state" ]; then cat "$d/state"; else echo inactive; fi ;;
  start) echo active > "$d/state" ;;
  stop) echo inactive > "$d/state" ;;
esac
exit 0
)";

class QLCoreInstall : public ::testing::Test {
protected:
  void SetUp() override {
    std::filesystem::create_directories(FDir.Path() / "bin");
    WriteFile(FDir.Path() / "bin" / "systemctl", FAKE_SYSTEMCTL, true);
  }
  std::vector<std::string> Env() const {
    return {"PATH=" + (FDir.Path() / "bin").string() + ":" + std::getenv("PATH"),
            "QUILLON_SYSTEMD_UNIT_DIR=" + (FDir.Path() / "units").string(),
            "FAKE_SYSTEMCTL_DIR=" + FDir.Path().string()};
  }
  int Run(const std::string& sw) {
    TChildProcess p(QLCORE, {sw}, Env());
    const auto rc = p.WaitFor(90s);
    EXPECT_TRUE(rc.has_value());
    EXPECT_EQ(p.Stderr(), "");
    return rc.value_or(-1);
  }
  std::string Calls() const { return ReadFile(FDir.Path() / "calls"); }
  std::filesystem::path Unit() const { return FDir.Path() / "units" / "QLService.service"; }

  TTempDir FDir;
};

} // namespace

TEST(QLCoreProcess, VersionPrintsTheBuildWideVersionText) {
  TChildProcess p(QLCORE, {"--version"});
  ASSERT_EQ(p.WaitFor(10s), 0);
  EXPECT_EQ(p.Stdout(), Common::GetVersionText() + "\n");
}

TEST(QLCoreProcess, BadOptionsFailWithAClearMessage) {
  const std::vector<std::vector<std::string>> cases = {
      {"--port", "0"}, {"--port", "70000"}, {"--port", "12x"}, {"--backend", "windivert"},
      {"--data-dir"},  {"--frobnicate"},
  };
  for (const auto& args : cases) {
    TChildProcess p(QLCORE, args);
    EXPECT_EQ(p.WaitFor(10s), 2) << args[0];
    EXPECT_NE(p.Stderr().find("QLCore: "), std::string::npos) << args[0];
    EXPECT_NE(p.Stderr().find("Usage:"), std::string::npos) << args[0];
  }
}

TEST(QLCoreProcess, RunsUntilSigtermAndStopsInOrder) {
  for (int sig : {SIGTERM, SIGINT}) {
    TTempDir dir;
    TChildProcess p(QLCORE, {"--data-dir", (dir.Path() / "data").string(), "--config",
                             (dir.Path() / "absent.conf").string(), "--port", "18702", "--backend", "sim"});
    ASSERT_TRUE(p.WaitForStderr("Quillon engine has started", 10s)) << p.Stderr();
    EXPECT_FALSE(p.WaitFor(300ms).has_value()) << "must keep running until told to stop";
    p.Signal(sig);
    EXPECT_EQ(p.WaitFor(2s), 0) << p.Stderr();
    EXPECT_NE(p.Stderr().find("Quillon engine has stopped"), std::string::npos);
    EXPECT_EQ(EventRows(dir.Path() / "data" / "Quillon.DB"),
              "2:Quillon engine has started\n2:Quillon engine has stopped\n");
  }
}

TEST(QLCoreProcess, StartFailureIsReportedWithItsEventIdAndExitsNonZero) {
  TTempDir dir;
  WriteFile(dir.Path() / "bad.conf", "[Parameters]\nLocalOnly=perhaps\n");
  WriteFile(dir.Path() / "good.conf", "[Parameters]\nLocalOnly=1\n");
  WriteFile(dir.Path() / "a-file", "");
  struct Case {
    std::string dataDir, config, reason;
  };
  const Case cases[] = {
      {(dir.Path() / "data").string(), (dir.Path() / "bad.conf").string(), "LocalOnly"},
      // The data folder cannot be created beneath a regular file.
      {(dir.Path() / "a-file" / "data").string(), (dir.Path() / "good.conf").string(), "a-file"},
  };
  for (const auto& c : cases) {
    TChildProcess p(QLCORE, {"--data-dir", c.dataDir, "--config", c.config});
    EXPECT_EQ(p.WaitFor(10s), 1) << c.reason;
    EXPECT_NE(p.Stderr().find("[0xC0000001] Unexpected startup error occurred. Error message: "), std::string::npos)
        << p.Stderr();
    EXPECT_NE(p.Stderr().find(c.reason), std::string::npos) << p.Stderr();
    EXPECT_EQ(p.Stderr().find("engine has started"), std::string::npos);
  }
}

TEST_F(QLCoreInstall, SinstallRegistersEnablesAndStartsOnce) {
  ASSERT_EQ(Run("-sinstall"), 0);
  const std::string unit = ReadFile(Unit());
  EXPECT_NE(unit.find("Description=Quillon Traffic Processing\n"), std::string::npos) << unit;
  EXPECT_NE(unit.find("ExecStart=\"" + std::filesystem::canonical(QLCORE).string() + "\""), std::string::npos) << unit;
  EXPECT_NE(unit.find("Restart=on-failure\n"), std::string::npos);
  EXPECT_NE(unit.find("WantedBy=multi-user.target"), std::string::npos);
  const std::string calls = Calls();
  EXPECT_NE(calls.find("daemon-reload\nenable QLService.service\n"), std::string::npos) << calls;
  EXPECT_NE(calls.find("start --no-block QLService.service\n"), std::string::npos) << calls;

  // Already installed: only started again, not registered again.
  std::filesystem::remove(FDir.Path() / "calls");
  std::filesystem::remove(FDir.Path() / "state");
  ASSERT_EQ(Run("/SINSTALL"), 0);
  EXPECT_EQ(Calls().find("enable"), std::string::npos) << Calls();
  EXPECT_NE(Calls().find("start --no-block QLService.service"), std::string::npos);
}

TEST_F(QLCoreInstall, SuninstallStopsDisablesAndRemoves) {
  ASSERT_EQ(Run("/sinstall"), 0);
  std::filesystem::remove(FDir.Path() / "calls");
  ASSERT_EQ(Run("-SUNINSTALL"), 0);
  const std::string calls = Calls();
  EXPECT_NE(calls.find("stop --no-block QLService.service\n"), std::string::npos) << calls;
  EXPECT_NE(calls.find("disable QLService.service\n"), std::string::npos) << calls;
  EXPECT_FALSE(std::filesystem::exists(Unit()));
}

TEST_F(QLCoreInstall, SuninstallWithoutTheServiceDoesNothing) {
  ASSERT_EQ(Run("/suninstall"), 0);
  EXPECT_EQ(Calls(), "");
}
