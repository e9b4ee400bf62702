// Black-box tests of a running QLCore's command server and discovery listener on a test
// port: what a console, or anybody else on the network, gets back.

#include "Common/HttpComm/GUIHttpClient.h"
#include "Common/IPUtil.h"
#include "Common/Streaming/CommandWriter.h"
#include "Common/Types/Version.h"
#include "Http/HttpTestUtil.h"
#include "Support/ChildProcess.h"
#include "Support/FreePort.h"

#include <gtest/gtest.h>

#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace std::chrono_literals;
using TestSupport::TChildProcess;
using TestSupport::FreePort;
using TestSupport::TTempDir;

namespace {

// Request gets the exact wire form of a command by having TCommandWriter save an XmlSessionSetup
// command into a memory stream, then swapping the first occurrence of that name for commandName.
// This lets a test send a name that has no TXMLCommand value, such as "XmlFrobnicate", and have it
// still pass as a well-formed command.
std::string Request(const std::string& commandName) {
  Common::TMemoryStream stream;
  Common::TCommandWriter writer(stream);
  writer.SetCommand(Common::TXMLCommand::XmlSessionSetup);
  writer.Save();
  std::string text = stream.Data();
  // 15 is the length of "XmlSessionSetup", so exactly the old name is replaced.
  text.replace(text.find("XmlSessionSetup"), 15, commandName);
  return text;
}

// Each call opens its own connection, sends a hand-built HTTP/1.1 POST whose Content-Length is the
// body's byte count, and returns the raw reply read within 5 seconds. Every header in extraHeaders
// must end in CRLF, because the blank line is added after Content-Length.
std::string Post(std::uint16_t port, const std::string& extraHeaders, const std::string& body) {
  const int sock = HttpTest::Connect("127.0.0.1", port);
  // EXPECT rather than ASSERT: a refused connection is recorded and the exchange is still
  // attempted.
  EXPECT_GE(sock, 0);
  const auto reply = HttpTest::Exchange(sock,
                                        "POST / HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n" + extraHeaders +
                                            "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body,
                                        5s);
  close(sock);
  return reply.Text;
}

class QLCoreCommands : public ::testing::Test {
protected:
  // The service gets a data directory inside the temporary directory, a config path that does not
  // exist and the simulated backend. If the start line does not appear on stderr within 20 s, the
  // test stops and shows stderr.
  void SetUp() override {
    FPort = FreePort();
    FCore = std::make_unique<TChildProcess>(
        QLCORE_PATH, std::vector<std::string>{"--data-dir", (FDir.Path() / "data").string(), "--config",
                                              (FDir.Path() / "absent.conf").string(), "--port",
                                              std::to_string(FPort), "--backend", "sim"});
    ASSERT_TRUE(FCore->WaitForStderr("Quillon engine has started", 20s)) << FCore->Stderr();
  }
  // A clean shutdown on SIGTERM must end with exit status 0 within 5 s; any other status fails the
  // test that just ran.
  void TearDown() override {
    FCore->Signal(SIGTERM);
    EXPECT_EQ(FCore->WaitFor(5s), 0) << FCore->Stderr();
  }

  // Members are destroyed in reverse order, so the child process object goes before the temporary
  // directory.
  TTempDir FDir;
  std::uint16_t FPort = 0;
  std::unique_ptr<TChildProcess> FCore;
};

} // namespace

TEST_F(QLCoreCommands, HttpStatusesOfTheCommandServer) {
  // Basic credentials for "admin" with an empty password, which the cases expect to be accepted.
  const std::string admin = "Authorization: " + HttpTest::BasicAuth("admin", "") + "\r\n";
  struct Case {
    const char* what;
    std::string headers, body;
    int status;
    const char* inReply;
  };
  // Each case gives the expected status and a piece of text the reply must contain. For example,
  // "Admin" gets 403 rather than 401, because credentials were sent but the name does not match
  // exactly.
  const Case cases[] = {
      {"no credentials", "", Request("XmlSessionSetup"), 401, "WWW-Authenticate: Basic realm=\"Login required\""},
      {"user name is case-sensitive", "Authorization: " + HttpTest::BasicAuth("Admin", "") + "\r\n",
       Request("XmlSessionSetup"), 403, "Forbidden"},
      {"empty body", admin, "", 500, "XML stream is empty"},
      {"unknown command", admin, Request("XmlFrobnicate"), 200, "<message>Unimplemented command</message>"},
  };
  for (const auto& c : cases) {
    const std::string reply = Post(FPort, c.headers, c.body);
    EXPECT_EQ(HttpTest::StatusOf(reply), c.status) << c.what << "\n" << reply;
    EXPECT_NE(reply.find(c.inReply), std::string::npos) << c.what << "\n" << reply;
  }
  // A GET with valid credentials must get 405, so only POST carries commands.
  const int sock = HttpTest::Connect("127.0.0.1", FPort);
  const auto get = HttpTest::Exchange(sock, "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" + admin + "\r\n", 5s);
  close(sock);
  EXPECT_EQ(HttpTest::StatusOf(get.Text), 405) << get.Text;
}

TEST_F(QLCoreCommands, ConsoleSessionSetupSeesVersionAndNodeName) {
  Common::TGUIHttpClient client("127.0.0.1", "", FPort);
  // The session setup reply must report this build's version text and this machine's name.
  client.SendCommand(Common::TXMLCommand::XmlSessionSetup);
  auto& reader = client.Reader();
  EXPECT_EQ(reader.ReadString("version"), Common::GetVersionText());
  EXPECT_EQ(reader.ReadString("nodename"), Common::GetComputerName());
}

TEST_F(QLCoreCommands, DiscoveryAnswersOnlyTheExactQuestion) {
  // The exact question "Quillon" must be answered with the computer name within 2 s. The same text
  // with a trailing newline gets no answer within 500 ms, so the question is not trimmed before it
  // is compared.
  const auto answer = HttpTest::AskDiscovery("127.0.0.1", FPort, "Quillon", 2s);
  ASSERT_TRUE(answer.Received);
  EXPECT_EQ(answer.Text, Common::GetComputerName());
  EXPECT_FALSE(HttpTest::AskDiscovery("127.0.0.1", FPort, "Quillon\n", 500ms).Received);
}
