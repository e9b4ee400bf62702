// Black-box tests of who gets into a running QLCore and what a hostile client can cost
// it: local accounts with the empty password, password guessing and connection floods
// from a network namespace of the test's own, request framing, the icon cache, and
// replies that stay well-formed XML whatever bytes a program's path holds.

#include "Common/HttpComm/GUIHttpClient.h"
#include "Common/Streaming/CommandWriter.h"
#include "Http/HttpTestUtil.h"
#include "Http/NetNamespace.h"
#include "Support/ChildProcess.h"
#include "Support/FreePort.h"

#include <expat.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using Common::TXMLCommand;
using TestSupport::TChildProcess;
using TestSupport::TTempDir;

namespace {

using TClock = std::chrono::steady_clock;

std::string Document(TXMLCommand command, const std::vector<std::pair<std::string, std::string>>& texts = {},
                     const std::vector<std::pair<std::string, std::int32_t>>& numbers = {}) {
  Common::TMemoryStream stream;
  Common::TCommandWriter writer(stream);
  writer.SetCommand(command);
  writer.GoRoot();
  for (const auto& [name, value] : texts) writer.WriteString(name, value);
  for (const auto& [name, value] : numbers) writer.WriteInteger(name, value);
  writer.Save();
  return stream.Data();
}

std::string PostText(const std::string& body, const std::string& password, bool close = true) {
  return "POST / HTTP/1.1\r\nHost: quillon\r\n" + std::string(close ? "Connection: close\r\n" : "") +
         "Authorization: " + HttpTest::BasicAuth("admin", password) + "\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The body of an HTTP reply text.
std::string BodyOf(const std::string& reply) {
  const auto end = reply.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : reply.substr(end + 4);
}

bool StrictlyWellFormed(const std::string& document, std::string& error) {
  XML_Parser parser = XML_ParserCreate("UTF-8");
  const bool ok = XML_Parse(parser, document.data(), static_cast<int>(document.size()), 1) == XML_STATUS_OK;
  if (!ok) error = XML_ErrorString(XML_GetErrorCode(parser));
  XML_ParserFree(parser);
  return ok;
}

std::size_t ProcStatusKiB(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind(field + ":", 0) == 0) return std::stoul(line.substr(field.size() + 1));
  return 0;
}

std::size_t ThreadCount(pid_t pid) {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task"))
    ++count;
  return count;
}

// True when the peer has closed the socket (or reset it); false while it stays open.
bool PeerClosed(int sock) {
  pollfd pfd{sock, POLLIN | POLLRDHUP, 0};
  if (::poll(&pfd, 1, 0) <= 0) return false;
  char byte;
  const ssize_t n = ::recv(sock, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return n == 0 || (n < 0 && errno != EAGAIN) || (pfd.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

std::string EventTexts(const std::filesystem::path& database) {
  sqlite3* db = nullptr;
  std::string rows;
  if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT MESSAGE_TEXT FROM EVENT ORDER BY ID", -1, &st, nullptr);
    while (st && sqlite3_step(st) == SQLITE_ROW) rows += reinterpret_cast<const char*>(sqlite3_column_text(st, 0)) + std::string("\n");
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return rows;
}

// A local account (and the group quillon when missing) made for the test and removed
// after it.
class TTestAccounts {
public:
  TTestAccounts() {
    FCreatedGroup = ::getgrnam("quillon") == nullptr;
    if (FCreatedGroup) Run("groupadd quillon");
    const std::string tag = std::to_string(::getpid() % 100000);
    Outsider = "qlout" + tag;
    Member = "qlmem" + tag;
    Run("useradd -M -N -s /usr/sbin/nologin " + Outsider);
    Run("useradd -M -N -s /usr/sbin/nologin -G quillon " + Member);
    FOk = ::getpwnam(Outsider.c_str()) != nullptr && ::getpwnam(Member.c_str()) != nullptr;
  }
  ~TTestAccounts() {
    Run("userdel " + Outsider + " 2>/dev/null");
    Run("userdel " + Member + " 2>/dev/null");
    if (FCreatedGroup) Run("groupdel quillon 2>/dev/null");
  }
  bool Ok() const { return FOk; }
  std::string Outsider, Member;

private:
  static void Run(const std::string& command) {
    [[maybe_unused]] const int rc = std::system((command + " >/dev/null").c_str());
  }
  bool FCreatedGroup = false;
  bool FOk = false;
};

class QLCoreAccess : public ::testing::Test {
protected:
  void StartCore(const std::vector<std::string>& environment = {}) {
    FPort = TestSupport::FreePort();
    // Remote clients in the tests' namespaces must reach it: without a configuration the
    // service listens on loopback only.
    TestSupport::WriteFile(FDir.Path() / "open.conf", "[Parameters]\nLocalOnly=0\n");
    FCore = std::make_unique<TChildProcess>(
        QLCORE_PATH,
        std::vector<std::string>{"--data-dir", (FDir.Path() / "data").string(), "--config",
                                 (FDir.Path() / "open.conf").string(), "--port", std::to_string(FPort), "--backend",
                                 "sim"},
        environment);
    ASSERT_TRUE(FCore->WaitForStderr("Quillon engine has started", 30s)) << FCore->Stderr();
  }
  void StopCore() {
    if (!FCore) return;
    FCore->Signal(SIGTERM);
    EXPECT_EQ(FCore->WaitFor(20s), 0) << FCore->Stderr();
    FCore.reset();
  }
  void TearDown() override { StopCore(); }

  // One request on a fresh loopback connection: the whole reply text.
  std::string Ask(const std::string& body, const std::string& password = "") {
    const int sock = HttpTest::Connect("127.0.0.1", FPort);
    EXPECT_GE(sock, 0);
    const auto reply = HttpTest::Exchange(sock, PostText(body, password), 10s);
    ::close(sock);
    return reply.Text;
  }
  void SetPassword(const std::string& password) {
    Common::TGUIHttpClient client("127.0.0.1", "", FPort);
    client.SendCommand(TXMLCommand::XmlSetSettings, {"filtered", "mstarts", "password"},
                       {true, std::int32_t{1}, password});
  }

  TTempDir FDir;
  std::uint16_t FPort = 0;
  std::unique_ptr<TChildProcess> FCore;
};

TEST_F(QLCoreAccess, EmptyPasswordAdmitsRootAndTheQuillonGroupOnly) {
  if (::geteuid() != 0) GTEST_SKIP() << "creating accounts needs root";
  TTestAccounts accounts;
  ASSERT_TRUE(accounts.Ok());
  StartCore();
  // The qlctl-free way: curl as each account, the status and body of the answer.
  const auto askAs = [&](const std::string& user) {
    const std::filesystem::path body = FDir.Path() / ("body-" + user);
    TestSupport::WriteFile(body, Document(TXMLCommand::XmlSessionSetup));
    std::filesystem::permissions(FDir.Path(), std::filesystem::perms::all);
    std::filesystem::permissions(body, std::filesystem::perms::all);
    TChildProcess curl("/usr/sbin/runuser",
                       {"-u", user, "--", "curl", "-s", "-u", "admin:", "--data-binary", "@" + body.string(), "-w",
                        "\n%{http_code}", "http://127.0.0.1:" + std::to_string(FPort) + "/"});
    EXPECT_EQ(curl.WaitFor(20s), 0) << curl.Stderr();
    return curl.Stdout();
  };
  const struct {
    std::string user;
    std::string statusLine; // the last line curl prints
    std::string inBody;
  } cases[] = {
      {"root", "200", "<version>"},
      {accounts.Member, "200", "<version>"},
      {accounts.Outsider, "403", "only root and members of the group quillon"},
  };
  for (const auto& c : cases) {
    const std::string out = askAs(c.user);
    EXPECT_EQ(out.substr(out.rfind('\n') + 1), c.statusLine) << c.user << "\n" << out;
    EXPECT_NE(out.find(c.inBody), std::string::npos) << c.user << "\n" << out;
  }

  // The outsider cannot change anything either, a password least of all.
  const std::filesystem::path set = FDir.Path() / "set";
  TestSupport::WriteFile(set, Document(TXMLCommand::XmlSetSettings, {{"password", "mine"}}));
  std::filesystem::permissions(set, std::filesystem::perms::all);
  TChildProcess curl("/usr/sbin/runuser", {"-u", accounts.Outsider, "--", "curl", "-s", "-o", "/dev/null", "-w",
                                           "%{http_code}", "-u", "admin:", "--data-binary", "@" + set.string(),
                                           "http://127.0.0.1:" + std::to_string(FPort) + "/"});
  EXPECT_EQ(curl.WaitFor(20s), 0);
  EXPECT_EQ(curl.Stdout(), "403");
  EXPECT_NE(Ask(Document(TXMLCommand::XmlSessionSetup)).find("<password-set>0</password-set>"), std::string::npos);
}

TEST_F(QLCoreAccess, PasswordGuessingIsSlowedAndLoggedWhileRootIsNot) {
  HttpTest::TNetNamespace ns;
  if (!ns.Available()) GTEST_SKIP() << ns.Error();
  StartCore();
  const std::string setup = Document(TXMLCommand::XmlSessionSetup);
  // With the empty password the network is told to set one.
  std::string remote;
  ns.RunInside([&] {
    const int sock = HttpTest::Connect(ns.HostAddress(), FPort);
    remote = HttpTest::Exchange(sock, PostText(setup, ""), 10s).Text;
    ::close(sock);
  });
  EXPECT_EQ(HttpTest::StatusOf(remote), 403);
  EXPECT_EQ(BodyOf(remote), "A password must be set for remote access");
  SetPassword("right");
  // Root's first login pays the full password check; later ones are answered from memory.
  EXPECT_EQ(HttpTest::StatusOf(Ask(setup, "right")), 200);

  // Each guess on its own connection, as a guessing script would; how long each took.
  std::vector<std::chrono::milliseconds> took;
  std::atomic<bool> guessing{true};
  std::vector<std::chrono::milliseconds> rootTook;
  std::thread root([&] {
    while (guessing) {
      const auto start = TClock::now();
      EXPECT_EQ(HttpTest::StatusOf(Ask(setup, "right")), 200);
      rootTook.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - start));
      std::this_thread::sleep_for(100ms);
    }
  });
  ns.RunInside([&] {
    for (int i = 0; i < 9; ++i) {
      const auto start = TClock::now();
      const int sock = HttpTest::Connect(ns.HostAddress(), FPort);
      const auto reply = HttpTest::Exchange(sock, PostText(setup, "guess" + std::to_string(i)), 30s);
      ::close(sock);
      EXPECT_EQ(HttpTest::StatusOf(reply.Text), 403) << reply.Text;
      took.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - start));
    }
  });
  // The right password from there still gets in, after its wait.
  std::string late;
  ns.RunInside([&] {
    const int sock = HttpTest::Connect(ns.HostAddress(), FPort);
    late = HttpTest::Exchange(sock, PostText(setup, "right"), 30s).Text;
    ::close(sock);
  });
  guessing = false;
  root.join();
  EXPECT_EQ(HttpTest::StatusOf(late), 200);

  ASSERT_EQ(took.size(), 9u);
  std::string figures;
  for (const auto t : took) figures += " " + std::to_string(t.count());
  const auto rootWorst = rootTook.empty() ? 0ms : *std::max_element(rootTook.begin(), rootTook.end());
  std::printf("[ figures ] guesses took (ms):%s; root on loopback meanwhile: %zu logins, worst %lld ms\n",
              figures.c_str(), rootTook.size(), static_cast<long long>(rootWorst.count()));
  // Each guess pays the password check (a deliberately slow hash); from the sixth on it
  // also waits 250 ms, 500 ms, 1 s, 2 s first.
  const std::chrono::milliseconds least[] = {240ms, 490ms, 990ms, 1990ms};
  for (int i = 0; i < 4; ++i) EXPECT_GE(took[5 + i], least[i]) << "attempt " << 5 + i;
  ASSERT_FALSE(rootTook.empty());
  EXPECT_LT(rootWorst, 1000ms) << "root is not slowed by the guesses";

  StopCore();
  const std::string events = EventTexts(FDir.Path() / "data" / "Quillon.DB");
  const std::string expected = "5 failed logins from " + ns.RemoteAddress() + "\n";
  EXPECT_NE(events.find(expected), std::string::npos) << events;
  EXPECT_EQ(events.find(expected), events.rfind(expected)) << "one event per burst\n" << events;
}

TEST_F(QLCoreAccess, FloodFromOneAddressLeavesTheAdministratorServed) {
  HttpTest::TNetNamespace ns;
  if (!ns.Available()) GTEST_SKIP() << ns.Error();
  StartCore();
  SetPassword("right");
  const std::size_t threadsBefore = ThreadCount(FCore->Pid());

  // 300 connections that say nothing, 150 that send their header a byte a second.
  std::vector<int> idle, slow;
  ns.RunInside([&] {
    for (int i = 0; i < 300; ++i) idle.push_back(HttpTest::Connect(ns.HostAddress(), FPort));
    for (int i = 0; i < 150; ++i) slow.push_back(HttpTest::Connect(ns.HostAddress(), FPort));
  });
  for (int sock : idle) ASSERT_GE(sock, 0);
  for (int sock : slow) ASSERT_GE(sock, 0);
  const std::string partial = "POST / HTTP/1.1\r\nHost: quillon\r\nX-Padding: ";
  const auto floodStart = TClock::now();
  std::atomic<bool> flooding{true};
  std::thread dribble([&] {
    for (std::size_t i = 0; flooding; ++i) {
      for (int sock : slow) ::send(sock, partial.data() + std::min(i, partial.size() - 1), 1, MSG_NOSIGNAL | MSG_DONTWAIT);
      std::this_thread::sleep_for(1s);
    }
  });

  const std::string setup = Document(TXMLCommand::XmlSessionSetup);
  std::chrono::milliseconds worst{0};
  std::size_t peakThreads = 0;
  while (TClock::now() - floodStart < 7s) {
    const auto start = TClock::now();
    EXPECT_EQ(HttpTest::StatusOf(Ask(setup, "right")), 200);
    worst = std::max(worst, std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - start));
    peakThreads = std::max(peakThreads, ThreadCount(FCore->Pid()));
    std::this_thread::sleep_for(250ms);
  }
  std::size_t idleOpen = 0, slowOpen = 0;
  for (int sock : idle) idleOpen += PeerClosed(sock) ? 0 : 1;
  for (int sock : slow) slowOpen += PeerClosed(sock) ? 0 : 1;
  flooding = false;
  dribble.join();
  for (int sock : idle) ::close(sock);
  for (int sock : slow) ::close(sock);

  std::printf("[ figures ] loopback administrator, worst answer under flood: %lld ms; QLCore threads %zu before, "
              "%zu at peak\n",
              static_cast<long long>(worst.count()), threadsBefore, peakThreads);
  // Under 1 s on an idle machine (see the figure above); the bound here only has to tell
  // that apart from the connection threads and accept queue being held by the flood,
  // where the answer waited for the flood's 10 s time-outs.
  EXPECT_LT(worst, 5000ms);
  // Seven seconds in: nothing without a complete header is left open.
  EXPECT_EQ(idleOpen, 0u);
  EXPECT_EQ(slowOpen, 0u);

  // The threads the burst started end once idle.
  const auto deadline = TClock::now() + 20s;
  while (ThreadCount(FCore->Pid()) > threadsBefore + 1 && TClock::now() < deadline) std::this_thread::sleep_for(200ms);
  EXPECT_LE(ThreadCount(FCore->Pid()), threadsBefore + 1);
}

TEST_F(QLCoreAccess, AtMostSixteenConnectionsPerRemoteAddress) {
  HttpTest::TNetNamespace ns;
  if (!ns.Available()) GTEST_SKIP() << ns.Error();
  StartCore();
  SetPassword("right");
  // Kept-alive connections that each completed a request: only the first 16 are served.
  std::vector<int> socks;
  std::size_t answered = 0;
  ns.RunInside([&] {
    for (int i = 0; i < 24; ++i) {
      const int sock = HttpTest::Connect(ns.HostAddress(), FPort);
      socks.push_back(sock);
      const std::string request = PostText(Document(TXMLCommand::XmlSessionSetup), "right", false);
      ::send(sock, request.data(), request.size(), MSG_NOSIGNAL);
      if (HttpTest::StatusOf(HttpTest::ReadUntil(sock, "</root>", 5s)) == 200) ++answered;
    }
  });
  EXPECT_EQ(answered, 16u);
  for (int sock : socks) ::close(sock);
}

TEST_F(QLCoreAccess, RequestFramingCases) {
  StartCore();
  const std::string body = Document(TXMLCommand::XmlSessionSetup);
  const std::string auth = "Authorization: " + HttpTest::BasicAuth("admin", "") + "\r\n";
  const std::string second = PostText(body, "", false);
  const struct {
    const char* what;
    std::string send;
    int firstStatus;
    int responses; // how many status lines come back before the close
  } cases[] = {
      {"two good requests on one connection", second + second, 200, 2},
      {"bad request line, then a request", "GARBAGE\r\n\r\n" + second, 400, 1},
      {"space before the colon of Content-Length",
       "POST / HTTP/1.1\r\nHost: q\r\n" + auth + "Content-Length : " + std::to_string(second.size()) + "\r\n\r\n" + second,
       400, 1},
      {"header name with a tab", "POST / HTTP/1.1\r\nHost: q\r\n" + auth + "X-Odd\tName: 1\r\n\r\n" + second, 400, 1},
  };
  for (const auto& c : cases) {
    const int sock = HttpTest::Connect("127.0.0.1", FPort);
    const auto reply = HttpTest::Exchange(sock, c.send, 3s);
    ::close(sock);
    EXPECT_EQ(HttpTest::StatusOf(reply.Text), c.firstStatus) << c.what << "\n" << reply.Text;
    std::size_t responses = 0;
    for (auto at = reply.Text.find("HTTP/1.1 "); at != std::string::npos; at = reply.Text.find("HTTP/1.1 ", at + 1))
      ++responses;
    EXPECT_EQ(responses, static_cast<std::size_t>(c.responses)) << c.what << "\n" << reply.Text;
    if (c.responses == 1) EXPECT_TRUE(reply.Closed) << c.what;
  }

  // No complete header within 5 s: closed, whether silent or dribbling.
  for (const bool dribble : {false, true}) {
    const int sock = HttpTest::Connect("127.0.0.1", FPort);
    const auto start = TClock::now();
    while (!PeerClosed(sock) && TClock::now() - start < 15s) {
      if (dribble) ::send(sock, "X", 1, MSG_NOSIGNAL);
      std::this_thread::sleep_for(200ms);
    }
    const auto lasted = TClock::now() - start;
    ::close(sock);
    EXPECT_GE(lasted, 4500ms) << (dribble ? "dribbling" : "silent");
    EXPECT_LT(lasted, 7s) << (dribble ? "dribbling" : "silent");
  }
}

TEST_F(QLCoreAccess, IconCacheStaysBoundedAfterTenThousandMadeUpNames) {
  // ASan keeps freed memory in quarantine, which would hide what the cache keeps.
  std::string asan = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
  StartCore({"ASAN_OPTIONS=" + asan + (asan.empty() ? "" : ":") + "quarantine_size_mb=1:malloc_context_size=2"});
  const std::string pad(16 * 1024, 'x');
  {
    // Warm up the server's threads and buffers first.
    Common::TGUIHttpClient client("127.0.0.1", "", FPort);
    client.SendCommand(TXMLCommand::XmlGetProcessIcon, {"filename", "iconsize"},
                       {"/nonexistent/warm-up" + pad, std::int32_t{16}});
  }
  const std::size_t before = ProcStatusKiB(FCore->Pid(), "VmRSS");
  std::vector<std::thread> clients;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t)
    clients.emplace_back([&, t] {
      Common::TGUIHttpClient client("127.0.0.1", "", FPort);
      for (int i = 0; i < 2500; ++i) {
        try {
          client.SendCommand(TXMLCommand::XmlGetProcessIcon, {"filename", "iconsize"},
                             {"/nonexistent/" + std::to_string(t) + "-" + std::to_string(i) + pad, std::int32_t{16}});
          if (!client.Reader().ReadString("icon").empty()) ++failures;
        } catch (...) {
          ++failures;
        }
      }
    });
  for (auto& thread : clients) thread.join();
  EXPECT_EQ(failures, 0);
  const std::size_t after = ProcStatusKiB(FCore->Pid(), "VmRSS");
  std::printf("[ figures ] QLCore RSS %zu KiB before, %zu KiB after 10,000 made-up 16 KiB icon names "
              "(%zu MiB of names)\n",
              before, after, static_cast<std::size_t>(10'000) * pad.size() / (1024 * 1024));
  // Kept, the names alone would be 156 MiB.
  EXPECT_LT(after, before + 64 * 1024);

  // A bad size is a failed reply, and nothing about that program is kept.
  for (const int size : {0, 257, -1}) {
    Common::TGUIHttpClient client("127.0.0.1", "", FPort);
    EXPECT_THROW(client.SendCommand(TXMLCommand::XmlGetProcessIcon, {"filename", "iconsize"},
                                    {std::string("/usr/bin/env"), std::int32_t{size}}),
                 Common::EHttpException)
        << size;
  }
}

TEST_F(QLCoreAccess, RepliesStayWellFormedWithAnyBytesInPathsAndPatterns) {
  StartCore();
  // A program whose path is not UTF-8 and holds a terminal escape.
  const std::filesystem::path folder = FDir.Path() / "caf\xE9";
  std::filesystem::create_directories(folder);
  const std::filesystem::path program = folder / "sl\x1b[31m\xFF\xFEp";
  std::filesystem::copy_file("/bin/sleep", program);
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  TChildProcess sleeper(program.string(), {"30"});

  const std::string table = Document(TXMLCommand::XmlGetProcessTable);
  std::string reply;
  const auto deadline = TClock::now() + 15s;
  const std::string pidElement = "<pid>" + std::to_string(sleeper.Pid()) + "</pid>";
  do {
    std::this_thread::sleep_for(300ms);
    reply = BodyOf(Ask(table));
  } while (reply.find(pidElement) == std::string::npos && TClock::now() < deadline);
  ASSERT_NE(reply.find(pidElement), std::string::npos) << "the program never showed up";
  std::string error;
  EXPECT_TRUE(StrictlyWellFormed(reply, error)) << error;
  EXPECT_NE(reply.find("caf\xEF\xBF\xBD"), std::string::npos);

  // A pattern with bytes that are not UTF-8, written past our own writer (which would
  // clean them). Control characters are refused in patterns, so the bytes here are not.
  std::string add = Document(TXMLCommand::XmlAddAutoBlock, {{"filename", "PLACEHOLDER"}});
  add.replace(add.find("PLACEHOLDER"), 11, std::string("/opt/\x80odd\xC0\xAF\xFE*"));
  EXPECT_EQ(HttpTest::StatusOf(Ask(add)), 200);
  const std::string list = BodyOf(Ask(Document(TXMLCommand::XmlGetAutoBlock)));
  EXPECT_TRUE(StrictlyWellFormed(list, error)) << error << "\n" << list;
  EXPECT_NE(list.find("odd"), std::string::npos) << list;
  sleeper.Signal(SIGTERM);
}

} // namespace
