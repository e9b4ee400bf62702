// Black-box tests of the QLCore executable: options, version, signals, start failures and
// installation through a fake systemctl placed first on PATH.

#include "Common/Types/Version.h"
#include "Support/ChildProcess.h"
#include "Support/FreePort.h"
#include "Support/SmallDisk.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <grp.h>
#include <cstdlib>
#include <set>
#include <sqlite3.h>
#include <sstream>

using namespace std::chrono_literals;
using TestSupport::ReadFile;
using TestSupport::TChildProcess;
using TestSupport::TTempDir;
using TestSupport::WriteFile;

namespace {

// Every process test starts this same executable, whose path comes from the QLCORE_PATH macro.
const std::string QLCORE = QLCORE_PATH;

// MESSAGE_TYPE and MESSAGE_TEXT of every EVENT row, in order, as "type:text" lines.
std::string EventRows(const std::filesystem::path& database) {
  // The handle is closed below whether or not the open succeeded, because sqlite3_open_v2 can
  // return a handle even when it fails.
  sqlite3* db = nullptr;
  std::string rows;
  // When the database cannot be opened, the result is an empty string, which never equals an
  // expected row list.
  if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    // ORDER BY ID returns rows in insertion order, so a run's start event comes before its stop
    // event. If the prepare fails, st stays null: the loop adds nothing, and finalizing a null
    // statement is harmless.
    sqlite3_prepare_v2(db, "SELECT MESSAGE_TYPE, MESSAGE_TEXT FROM EVENT ORDER BY ID", -1, &st, nullptr);
    // Each row becomes one line. For example, type 2 with text "Quillon engine has started" gives
    // "2:Quillon engine has started\n".
    while (st && sqlite3_step(st) == SQLITE_ROW)
      rows += std::to_string(sqlite3_column_int(st, 0)) + ":" +
              reinterpret_cast<const char*>(sqlite3_column_text(st, 1)) + "\n";
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return rows;
}

// Records every call in $FAKE_SYSTEMCTL_DIR/calls and keeps the unit's state in
// $FAKE_SYSTEMCTL_DIR/state, as systemd would report it. With a file "fail" there, a start
// fails as a Type=notify unit's does when the service ends before READY=1, and the
// status the service sent is in "status".
const char* const FAKE_SYSTEMCTL = R"(#!/bin/sh
d="$FAKE_SYSTEMCTL_DIR"
echo "$*" >> "$d/calls"
case "$1" in
  show)
    case "$2" in
      --property=StatusText) cat "$d/status" 2>/dev/null ;;
      *) if [ -f "$d/state" ]; then cat "$d/state"; else echo inactive; fi ;;
    esac ;;
  start)
    if [ -f "$d/fail" ]; then echo failed > "$d/state"; echo "Job for $2 failed." >&2; exit 1; fi
    echo active > "$d/state" ;;
  stop) echo inactive > "$d/state" ;;
esac
exit 0
)";

// Records its call instead of adding a group to this machine.
const char* const FAKE_GROUPADD = R"(#!/bin/sh
echo "groupadd $*" >> "$FAKE_SYSTEMCTL_DIR/calls"
exit 0
)";

// Each test gets a fresh temporary folder that holds bin/ with the fake systemctl and groupadd,
// the redirected units folder, and the calls, state, status and fail files that the fakes share.
class QLCoreInstall : public ::testing::Test {
protected:
  // Both fakes must exist before the first Run, because Env puts this bin folder ahead of the real
  // PATH and QLCore would otherwise reach the machine's own commands.
  void SetUp() override {
    std::filesystem::create_directories(FDir.Path() / "bin");
    WriteFile(FDir.Path() / "bin" / "systemctl", FAKE_SYSTEMCTL, true);
    WriteFile(FDir.Path() / "bin" / "groupadd", FAKE_GROUPADD, true);
  }
  // The fake bin folder goes first on PATH so it shadows the real commands.
  // QUILLON_SYSTEMD_UNIT_DIR sends the unit file to FDir/units, and FAKE_SYSTEMCTL_DIR tells both
  // scripts where their shared files live.
  std::vector<std::string> Env() const {
    return {"PATH=" + (FDir.Path() / "bin").string() + ":" + std::getenv("PATH"),
            "QUILLON_SYSTEMD_UNIT_DIR=" + (FDir.Path() / "units").string(),
            "FAKE_SYSTEMCTL_DIR=" + FDir.Path().string()};
  }
  // Runs QLCore with one install switch in the fake environment and allows 90 s. Any output on
  // stderr fails the test. Returns the exit code, or -1 if the process had not ended, and keeps
  // stdout in FStdout.
  int Run(const std::string& sw) {
    TChildProcess p(QLCORE, {sw}, Env());
    const auto rc = p.WaitFor(90s);
    EXPECT_TRUE(rc.has_value());
    EXPECT_EQ(p.Stderr(), "");
    FStdout = p.Stdout();
    return rc.value_or(-1);
  }
  // One line per fake command invocation, in call order.
  std::string Calls() const { return ReadFile(FDir.Path() / "calls"); }
  // Where QLCore writes the unit file, inside the redirected units folder.
  std::filesystem::path Unit() const { return FDir.Path() / "units" / "QLService.service"; }

  TTempDir FDir;
  std::string FStdout; // of the last Run
};

} // namespace

// The printed version must be exactly the shared version text linked into the test, followed by
// one newline.
TEST(QLCoreProcess, VersionPrintsTheBuildWideVersionText) {
  TChildProcess p(QLCORE, {"--version"});
  ASSERT_EQ(p.WaitFor(10s), 0);
  EXPECT_EQ(p.Stdout(), Common::GetVersionText() + "\n");
}

// Each case is one malformed invocation: port 0, a port above 65535, a port that is not a number,
// an unknown backend, --data-dir without its value, and an unknown option. Every one must exit
// with 2 and print both the prefixed message and the usage; the first argument labels a failure.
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

// Runs once for SIGTERM and once for SIGINT, each with its own data folder, so the EVENT table
// holds only that run's rows. The config path names a file that does not exist, and the engine
// must still start.
TEST(QLCoreProcess, RunsUntilSigtermAndStopsInOrder) {
  for (int sig : {SIGTERM, SIGINT}) {
    TTempDir dir;
    TChildProcess p(QLCORE, {"--data-dir", (dir.Path() / "data").string(), "--config",
                             (dir.Path() / "absent.conf").string(), "--port", "18702", "--backend", "sim"});
    ASSERT_TRUE(p.WaitForStderr("Quillon engine has started", 10s)) << p.Stderr();
    // This 300 ms wait must time out, which shows the process does not exit on its own after
    // starting.
    EXPECT_FALSE(p.WaitFor(300ms).has_value()) << "must keep running until told to stop";
    p.Signal(sig);
    // Exit code 0 within 2 s shows that the signal led to an orderly stop.
    EXPECT_EQ(p.WaitFor(2s), 0) << p.Stderr();
    EXPECT_NE(p.Stderr().find("Quillon engine has stopped"), std::string::npos);
    // Both events are stored with message type 2, start first, so the stop event reached the
    // database before the process ended.
    EXPECT_EQ(EventRows(dir.Path() / "data" / "Quillon.DB"),
              "2:Quillon engine has started\n2:Quillon engine has stopped\n");
  }
}

// The local addresses of the TCP sockets listening on port, from /proc/net/tcp and tcp6
// ("127.0.0.1", "::", ...).
std::set<std::string> ListeningAddresses(std::uint16_t port) {
  std::set<std::string> addresses;
  // IPv4 listeners are read from /proc/net/tcp and IPv6 ones from /proc/net/tcp6; a dual-stack
  // wildcard socket appears as "::".
  for (const int family : {AF_INET, AF_INET6}) {
    std::istringstream table(ReadFile(family == AF_INET ? "/proc/net/tcp" : "/proc/net/tcp6"));
    std::string line;
    std::getline(table, line); // headings
    while (std::getline(table, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      // Each row begins with the slot, "ADDRESS:PORT" in hex, the remote address and the state;
      // state 0A means listening.
      fields >> slot >> local >> remote >> state;
      const auto colon = local.find(':');
      // Rows that are not listening, or are on another port, are skipped. The port is hex, so 1F90
      // is 8080.
      if (state != "0A" || colon == std::string::npos || std::stoul(local.substr(colon + 1), nullptr, 16) != port)
        continue;
      // The kernel prints the address as 32-bit words read in host byte order: their
      // bytes in memory are the address's.
      unsigned char bytes[16] = {};
      const std::string hex = local.substr(0, colon);
      // There is one 8-digit word for IPv4 and four for IPv6. On a little-endian host, 0100007F
      // parses to 0x0100007F, which memcpy lays out as 7F 00 00 01, that is 127.0.0.1.
      for (std::size_t word = 0; word < hex.size() / 8; ++word) {
        const auto value = std::uint32_t(std::stoul(hex.substr(word * 8, 8), nullptr, 16));
        std::memcpy(bytes + word * 4, &value, 4);
      }
      // The buffer is sized for the longer IPv6 text; for AF_INET, inet_ntop reads only the first
      // 4 bytes.
      char text[INET6_ADDRSTRLEN] = {};
      ::inet_ntop(family, bytes, text, sizeof text);
      // The result is a set, so an address seen on several sockets counts once.
      addresses.insert(text);
    }
  }
  return addresses;
}

// Three configurations: no file, a file without LocalOnly, and LocalOnly=0. The first two must
// listen only on loopback; the last only on a wildcard address.
TEST(QLCoreProcess, ListensOnLoopbackUnlessTheConfigurationOpensIt) {
  TTempDir dir;
  WriteFile(dir.Path() / "no-key.conf", "[Parameters]\n");
  WriteFile(dir.Path() / "open.conf", "[Parameters]\nLocalOnly=0\n");
  struct TCase {
    const char* Config;
    bool Open;
  };
  for (const TCase& c : {TCase{"absent.conf", false}, TCase{"no-key.conf", false}, TCase{"open.conf", true}}) {
    // A fresh free port for each case, so a socket left over from the previous case cannot be
    // counted.
    const std::uint16_t port = TestSupport::FreePort();
    TChildProcess p(QLCORE, {"--data-dir", (dir.Path() / "data").string(), "--config", (dir.Path() / c.Config).string(),
                             "--port", std::to_string(port), "--backend", "sim"});
    ASSERT_TRUE(p.WaitForStderr("Quillon engine has started", 20s)) << p.Stderr();
    // The addresses are read while the engine still runs, before SIGTERM closes its sockets.
    const std::set<std::string> listening = ListeningAddresses(port);
    p.Signal(SIGTERM);
    EXPECT_EQ(p.WaitFor(10s), 0) << p.Stderr();
    // An empty set would let the loop below pass with nothing checked, so at least one listener is
    // required.
    ASSERT_FALSE(listening.empty()) << c.Config;
    for (const std::string& address : listening) {
      const bool wildcard = address == "::" || address == "0.0.0.0";
      const bool loopback = address == "127.0.0.1" || address == "::1";
      EXPECT_TRUE(c.Open ? wildcard : loopback) << c.Config << ": " << address;
    }
  }
}

// Two start errors: a LocalOnly value that cannot be parsed, and a data folder whose parent is a
// regular file. The second uses a valid config, so only the folder can fail.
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
    // Each must exit 1 with the fixed startup error line and its event id, mention the case's
    // reason, and never log a start.
    EXPECT_EQ(p.WaitFor(10s), 1) << c.reason;
    EXPECT_NE(p.Stderr().find("[0xC0000001] Unexpected startup error occurred. Error message: "), std::string::npos)
        << p.Stderr();
    EXPECT_NE(p.Stderr().find(c.reason), std::string::npos) << p.Stderr();
    EXPECT_EQ(p.Stderr().find("engine has started"), std::string::npos);
  }
}

// The first run writes the unit, reloads, enables and starts it. The second run, with the switch
// spelled differently, must only start it.
TEST_F(QLCoreInstall, SinstallRegistersEnablesAndStartsOnce) {
  ASSERT_EQ(Run("-sinstall"), 0);
  const std::string unit = ReadFile(Unit());
  EXPECT_NE(unit.find("Description=Quillon Traffic Processing\n"), std::string::npos) << unit;
  // ExecStart must hold this binary's resolved path, in quotes.
  EXPECT_NE(unit.find("ExecStart=\"" + std::filesystem::canonical(QLCORE).string() + "\""), std::string::npos) << unit;
  EXPECT_NE(unit.find("Type=notify\n"), std::string::npos) << unit;
  EXPECT_NE(unit.find("Restart=on-failure\n"), std::string::npos);
  EXPECT_NE(unit.find("StateDirectory=Marovane/Quillon\n"), std::string::npos) << unit;
  EXPECT_NE(unit.find("WantedBy=multi-user.target"), std::string::npos);
  const std::string calls = Calls();
  // daemon-reload and enable must be consecutive lines, in that order.
  EXPECT_NE(calls.find("daemon-reload\nenable QLService.service\n"), std::string::npos) << calls;
  // A blocking start: with Type=notify it returns once the engine has started.
  EXPECT_NE(calls.find("start QLService.service\n"), std::string::npos) << calls;
  // groupadd is expected only when this machine has no quillon group.
  if (getgrnam("quillon") == nullptr) {
    EXPECT_NE(calls.find("groupadd --system quillon\n"), std::string::npos) << calls;
  }
  EXPECT_NE(FStdout.find("usermod -aG quillon USER"), std::string::npos) << FStdout;
  EXPECT_NE(FStdout.find("QLService has started"), std::string::npos) << FStdout;

  // Already installed: only started again, not registered again.
  std::filesystem::remove(FDir.Path() / "calls");
  // Without a state file the fake reports inactive, so the second run meets an installed but
  // stopped unit.
  std::filesystem::remove(FDir.Path() / "state");
  // The switch is accepted with either a - or a / prefix and in either case, as the other install
  // tests also spell it.
  ASSERT_EQ(Run("/SINSTALL"), 0);
  // The unit file already exists, so there is no enable call this time.
  EXPECT_EQ(Calls().find("enable"), std::string::npos) << Calls();
  EXPECT_NE(Calls().find("start QLService.service"), std::string::npos);
}

// The service ended before it reported READY=1 (a port in use, say): sinstall fails with
// the reason the service gave, not with a silent wait or a false success.
TEST_F(QLCoreInstall, SinstallReportsAFailedStartWithItsReason) {
  // With fail present, the fake start exits 1 and records the failed state; status holds the text
  // the fake returns for StatusText.
  WriteFile(FDir.Path() / "fail", "");
  WriteFile(FDir.Path() / "status", "Start failed: Address already in use (port 8702)\n");
  TChildProcess p(QLCORE, {"-sinstall"}, Env());
  // Exit code 1, with the service's status text quoted on stderr and a journalctl hint pointing to
  // the service log.
  ASSERT_EQ(p.WaitFor(90s), 1);
  EXPECT_NE(p.Stderr().find("QLService.service did not start: Start failed: Address already in use (port 8702)"),
            std::string::npos)
      << p.Stderr();
  EXPECT_NE(p.Stderr().find("journalctl -u QLService.service"), std::string::npos) << p.Stderr();
  // No success message may be printed after a failed start.
  EXPECT_EQ(p.Stdout().find("has started"), std::string::npos) << p.Stdout();
}

TEST_F(QLCoreInstall, SuninstallStopsDisablesAndRemoves) {
  ASSERT_EQ(Run("/sinstall"), 0);
  std::filesystem::remove(FDir.Path() / "calls");
  ASSERT_EQ(Run("-SUNINSTALL"), 0);
  const std::string calls = Calls();
  // --no-block makes systemctl queue the stop without waiting for the service to end.
  EXPECT_NE(calls.find("stop --no-block QLService.service\n"), std::string::npos) << calls;
  EXPECT_NE(calls.find("disable QLService.service\n"), std::string::npos) << calls;
  // The unit file itself must be deleted.
  EXPECT_FALSE(std::filesystem::exists(Unit()));
  // The group and its members stay.
  EXPECT_EQ(calls.find("group"), std::string::npos) << calls;
  EXPECT_NE(FStdout.find("\"quillon\" is left in place"), std::string::npos) << FStdout;
}

// With no unit installed, uninstall makes no fake calls at all and still exits 0.
TEST_F(QLCoreInstall, SuninstallWithoutTheServiceDoesNothing) {
  ASSERT_EQ(Run("/suninstall"), 0);
  EXPECT_EQ(Calls(), "");
}

namespace {

// The datagram socket systemd listens on for sd_notify, bound by the test.
class TNotifySocket {
public:
  // Binds a Unix datagram socket at path so that the child's sd_notify messages arrive here.
  // strncpy leaves the last byte of sun_path zero, so a longer path is cut off.
  explicit TNotifySocket(const std::filesystem::path& path) : FPath(path) {
    FFd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(::bind(FFd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
  }
  ~TNotifySocket() { ::close(FFd); }
  // The environment entry that sd_notify reads to find this socket.
  std::string Env() const { return "NOTIFY_SOCKET=" + FPath.string(); }
  // The next message, or "" after the time-out.
  std::string Receive(std::chrono::milliseconds timeout) {
    pollfd p{FFd, POLLIN, 0};
    // A time-out (0) and an error (-1) both give an empty string.
    if (::poll(&p, 1, int(timeout.count())) != 1) return "";
    char buffer[4096];
    const ssize_t n = ::recv(FFd, buffer, sizeof buffer, 0);
    // recv returns one datagram per call, so each Receive yields one notify message such as
    // "READY=1".
    return n > 0 ? std::string(buffer, size_t(n)) : "";
  }

private:
  std::filesystem::path FPath;
  int FFd = -1;
};

} // namespace

// READY=1 comes once the whole start sequence has run, so "systemctl start" returns only
// then; a failed start leaves its reason as the unit's status.
TEST(QLCoreProcess, TellsTheServiceManagerWhenItIsReadyOrWhyItFailed) {
  TTempDir dir;
  TNotifySocket notify(dir.Path() / "notify");
  // Both runs use one port; the first has exited before the second starts.
  const std::string port = std::to_string(TestSupport::FreePort());
  {
    TChildProcess p(QLCORE, {"--data-dir", (dir.Path() / "data").string(), "--config",
                             (dir.Path() / "absent.conf").string(), "--port", port, "--backend", "sim"},
                    {notify.Env()});
    // The first datagram must be READY=1, and by then the started line must already be on stderr,
    // so readiness is sent only after the full start.
    const std::string ready = notify.Receive(10s);
    EXPECT_NE(ready.find("READY=1"), std::string::npos) << ready;
    EXPECT_NE(p.Stderr().find("Quillon engine has started"), std::string::npos) << "READY=1 before the start ended";
    p.Signal(SIGTERM);
    // SIGTERM must produce STOPPING=1 before the process exits with 0.
    EXPECT_NE(notify.Receive(10s).find("STOPPING=1"), std::string::npos);
    EXPECT_EQ(p.WaitFor(10s), 0) << p.Stderr();
  }
  WriteFile(dir.Path() / "bad.conf", "[Parameters]\nLocalOnly=perhaps\n");
  TChildProcess p(QLCORE, {"--data-dir", (dir.Path() / "data").string(), "--config", (dir.Path() / "bad.conf").string(),
                           "--port", port, "--backend", "sim"},
                  {notify.Env()});
  // The failing start sends one message: a STATUS= line carrying the reason, and never READY=1.
  const std::string status = notify.Receive(10s);
  EXPECT_EQ(status.find("READY=1"), std::string::npos) << status;
  // rfind at position 0 checks that the message starts with this prefix.
  EXPECT_EQ(status.rfind("STATUS=Start failed: ", 0), 0u) << status;
  EXPECT_NE(status.find("LocalOnly"), std::string::npos) << status;
  EXPECT_EQ(p.WaitFor(10s), 1);
}

// A full disk at start and while running: the engine keeps serving with its events held in
// memory, says so once, and stores them when space returns.
TEST(QLCoreProcess, KeepsServingOnAFullDiskAndStoresItsEventsWhenSpaceReturns) {
  // A 1 MiB filesystem; when it cannot be mounted here, the test is skipped and the reason is
  // shown.
  TestSupport::TSmallDisk disk(1024 * 1024);
  if (!disk.Mounted()) GTEST_SKIP() << disk.Error();
  TTempDir dir;
  const auto data = disk.Path() / "data";
  const std::uint16_t port = TestSupport::FreePort();
  const std::vector<std::string> args = {"--data-dir", data.string(), "--config", (dir.Path() / "absent.conf").string(),
                                         "--port", std::to_string(port), "--backend", "sim"};
  {
    // The first run creates the database on the small disk while there is still room, and stores
    // its start and stop events.
    TChildProcess first(QLCORE, args);
    ASSERT_TRUE(first.WaitForStderr("Quillon engine has started", 10s)) << first.Stderr();
    first.Signal(SIGTERM);
    ASSERT_EQ(first.WaitFor(10s), 0) << first.Stderr();
  }
  // The write-ahead log keeps its size between runs; emptied, every write needs new room.
  std::filesystem::resize_file(data / "Quillon.DB-wal", 0);
  // With the disk full and the WAL emptied, the second run's first database write fails.
  disk.Fill();

  TChildProcess p(QLCORE, args);
  ASSERT_TRUE(p.WaitForStderr("Quillon engine has started", 10s)) << p.Stderr();
  // The start is logged first, with its event held in memory, and then the write warning.
  ASSERT_TRUE(p.WaitForStderr("Cannot write the database", 10s)) << p.Stderr();
  // The process must still be running after 3 s, so a full disk is not fatal.
  EXPECT_FALSE(p.WaitFor(3s).has_value()) << "ended on a full disk: " << p.Stderr();
  const std::string stderrWhileFull = p.Stderr();
  size_t warnings = 0;
  // Each hit moves the search on by one character and counts one warning.
  for (size_t at = 0; (at = stderrWhileFull.find("Cannot write the database", at)) != std::string::npos; ++at)
    ++warnings;
  EXPECT_EQ(warnings, 1u) << "one warning per outage, not one per flush:\n" << stderrWhileFull;
  // Still serving: the command port takes connections.
  {
    // A plain TCP connect to loopback; success shows that the listener is still up.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
    ::close(fd);
  }

  // Once space is freed, the engine must report that it can write again.
  disk.Free();
  ASSERT_TRUE(p.WaitForStderr("can be written again", 10s)) << p.Stderr();
  p.Signal(SIGTERM);
  EXPECT_EQ(p.WaitFor(10s), 0) << p.Stderr();
  // Four rows: the first run's pair, then the second run's pair, which was held in memory while
  // the disk was full.
  EXPECT_EQ(EventRows(data / "Quillon.DB"),
            "2:Quillon engine has started\n2:Quillon engine has stopped\n"
            "2:Quillon engine has started\n2:Quillon engine has stopped\n");
}
