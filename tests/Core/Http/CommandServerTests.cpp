// The command server over real loopback connections: the HTTP answers the console relies
// on, the command replies, keep-alive, and the limits that protect the server.

#include "Core/Http/CommandServerFixture.h"
#include "Core/Http/HttpTestUtil.h"

#include "Common/Exceptions.h"
#include "Common/IPUtil.h"
#include "Common/Types/Version.h"
#include "Core/Http/BindAddresses.h"

#include <httplib.h>

#include <future>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using Common::TXMLCommand;

namespace HttpTest {
namespace {

class CommandServer : public CommandServerTest {
protected:
  // Keep-alive lets several calls on one returned client reuse a single connection.
  httplib::Client Library() {
    httplib::Client client("127.0.0.1", FPort);
    client.set_keep_alive(true);
    return client;
  }
  // Each call makes a fresh client, so every PostAs opens its own connection with Basic
  // credentials and a text/xml body.
  httplib::Result PostAs(const std::string& user, const std::string& password, const std::string& body,
                         const std::string& path = "/") {
    auto client = Library();
    client.set_basic_auth(user, password);
    return client.Post(path, body, "text/xml");
  }
};

// --- HTTP answers ---------------------------------------------------------------------

TEST_F(CommandServer, PostWithoutCredentialsIsChallenged) {
  StartServer();
  auto client = Library();
  auto result = client.Post("/", RequestDocument("XmlSessionSetup"), "text/xml");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 401);
  EXPECT_EQ(result->get_header_value("WWW-Authenticate"), "Basic realm=\"Login required\"");
  // Zero verifications show that a request with no credentials is challenged before the password
  // check runs.
  EXPECT_EQ(FVerifyCalls, 0);
}

TEST_F(CommandServer, OnlyPostIsAllowed) {
  StartServer();
  auto client = Library();
  client.set_basic_auth("admin", "secret");
  // Each method other than POST gets 405, even with valid credentials.
  EXPECT_EQ(client.Get("/")->status, 405);
  EXPECT_EQ(client.Put("/", "x", "text/xml")->status, 405);
  EXPECT_EQ(client.Delete("/")->status, 405);
  EXPECT_EQ(client.Head("/")->status, 405);
  EXPECT_EQ(client.Options("/")->status, 405);
  // Without credentials too: the method is refused before anyone is asked for a login.
  auto anonymous = Library();
  auto result = anonymous.Get("/");
  EXPECT_EQ(result->status, 405);
  EXPECT_FALSE(result->has_header("WWW-Authenticate"));
}

// One row of the credential table. Query is added after "/". Status is the expected HTTP status: a
// 403 must have the body "Forbidden", and a 200 must carry a reply whose status is true.
struct TCredentialCase {
  const char* Name;
  const char* BasicUser; // nullptr: no Basic credentials
  const char* BasicPassword;
  const char* Query;
  int Status;
};

class CommandServerCredentials : public CommandServer, public ::testing::WithParamInterface<TCredentialCase> {};

TEST_P(CommandServerCredentials, AnswersAsTheConsoleExpects) {
  const TCredentialCase& c = GetParam();
  StartServer();
  auto client = Library();
  // A null BasicUser leaves the query string as the only source of credentials.
  if (c.BasicUser) client.set_basic_auth(c.BasicUser, c.BasicPassword);
  auto result = client.Post(std::string("/") + c.Query, RequestDocument("XmlSessionSetup"), "text/xml");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, c.Status);
  if (c.Status == 403) {
    EXPECT_EQ(result->body, "Forbidden");
  }
  if (c.Status == 200) {
    EXPECT_TRUE(ParseReply(result->body).Status);
  }
}

// The user name and password are compared case by case ("Admin" and "Secret" get 403).
// Percent-encoded query values are decoded before the comparison. A password with no user counts
// as no credentials and gets 401. When both are present, Basic credentials win over the query in
// both directions.
INSTANTIATE_TEST_SUITE_P(
    Table, CommandServerCredentials,
    ::testing::Values(TCredentialCase{"Basic", "admin", "secret", "", 200},
                      TCredentialCase{"UserNameCase", "Admin", "secret", "", 403},
                      TCredentialCase{"PasswordCase", "admin", "Secret", "", 403},
                      TCredentialCase{"OtherUser", "root", "secret", "", 403},
                      TCredentialCase{"EmptyPassword", "admin", "", "", 403},
                      TCredentialCase{"Query", nullptr, nullptr, "?user=admin&pass=secret", 200},
                      TCredentialCase{"QueryEncoded", nullptr, nullptr, "?user=%61dmin&pass=s%65cret", 200},
                      TCredentialCase{"QueryWrongPassword", nullptr, nullptr, "?user=admin&pass=nope", 403},
                      TCredentialCase{"QueryPasswordOnly", nullptr, nullptr, "?pass=secret", 401},
                      TCredentialCase{"BasicReplacesQuery", "admin", "nope", "?user=admin&pass=secret", 403},
                      TCredentialCase{"BasicOverWrongQuery", "admin", "secret", "?user=x&pass=y", 200}),
    [](const auto& info) { return std::string(info.param.Name); });

// A body that cannot be loaded gets 500, with the loader's message as the whole body. The cases
// cover an empty body, a wrong root and a missing status node.
TEST_F(CommandServer, UnloadableDocumentsGet500WithTheReason) {
  StartServer();
  auto empty = PostAs("admin", "secret", "");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->status, 500);
  EXPECT_EQ(empty->body, "XML stream is empty");

  auto wrongRoot = PostAs("admin", "secret", "<data><command>XmlSessionSetup</command></data>");
  EXPECT_EQ(wrongRoot->status, 500);
  EXPECT_EQ(wrongRoot->body, "Invalid root node");

  auto noStatus = PostAs("admin", "secret", "<root><command>XmlSessionSetup</command></root>");
  EXPECT_EQ(noStatus->status, 500);
  EXPECT_EQ(noStatus->body, "Node \"status\" is not found");

  auto notXml = PostAs("admin", "secret", "this is not XML");
  EXPECT_EQ(notXml->status, 500);
  EXPECT_FALSE(notXml->body.empty());
}

TEST_F(CommandServer, PostWithoutContentLengthIsAnEmptyBody) {
  StartServer();
  const int sock = Connect("127.0.0.1", FPort);
  ASSERT_GE(sock, 0);
  // With no Content-Length the body is read as empty, so the server gives the empty-stream error
  // instead of waiting for more bytes.
  Exchange(sock, "POST / HTTP/1.1\r\nHost: x\r\nAuthorization: " + BasicAuth("admin", "secret") + "\r\n\r\n", 0ms);
  const std::string reply = ReadUntil(sock, "XML stream is empty", 2s);
  ::close(sock);
  EXPECT_EQ(StatusOf(reply), 500);
  EXPECT_NE(reply.find("\r\n\r\nXML stream is empty"), std::string::npos) << reply;
}

// --- Command replies ------------------------------------------------------------------

TEST_F(CommandServer, CommandsWithoutHandlerAreUnimplemented) {
  // A name that is not an exact, case-sensitive match, including "XmlInvalidCommand" itself, is
  // echoed as XmlInvalidCommand. A known name without a handler is echoed as itself. Either way
  // the HTTP status is still 200 and the command status is false.
  StartServer(true, "secret", {}, &FEngine);
  struct {
    const char* Name;
    TXMLCommand Echoed;
  } const cases[] = {{"XmlFrobnicate", TXMLCommand::XmlInvalidCommand},
                     {"xmlsessionsetup", TXMLCommand::XmlInvalidCommand},
                     {"XmlInvalidCommand", TXMLCommand::XmlInvalidCommand},
                     {"XmlGetProcessTable", TXMLCommand::XmlGetProcessTable}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    auto result = PostAs("admin", "secret", RequestDocument(c.Name));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
    const TReply reply = ParseReply(result->body);
    EXPECT_FALSE(reply.Status);
    EXPECT_EQ(reply.Message, "Unimplemented command");
    EXPECT_EQ(reply.Command, c.Echoed);
    EXPECT_NE(result->body.find("<value>0</value>"), std::string::npos);
  }
}

// With no engine every command is unimplemented. The console client turns the false status into an
// EHttpException that carries the reply message.
TEST_F(CommandServer, ConsoleClientSeesUnimplementedCommandAsCommandFailure) {
  StartServer();
  auto client = Client("secret");
  try {
    client->SendCommand(TXMLCommand::XmlGetProcessTable, {"online"}, {true});
    FAIL() << "no exception";
  } catch (const Common::EHttpException& e) {
    EXPECT_STREQ(e.what(), "Unimplemented command");
  }
  // The connection stays usable after a failed command.
  client->SendCommand(TXMLCommand::XmlSessionSetup);
  EXPECT_TRUE(client->Reader().Status());
  // One accepted connection shows that the failed command did not close the socket.
  EXPECT_EQ(FServer->AcceptedConnections(), 1u);
}

TEST_F(CommandServer, SessionSetupReportsVersionNameSettingsAndLimits) {
  StartServer(true, "secret", {}, &FEngine);
  auto client = Client("secret");
  client->SendCommand(TXMLCommand::XmlSessionSetup);
  auto& reader = client->Reader();
  EXPECT_EQ(reader.Command(), TXMLCommand::XmlSessionSetup);
  EXPECT_TRUE(reader.Status());
  // Version and node name sit at the top level. Settings and limits are each entered between
  // PushNode and PopNode, so reading goes back to the parent afterward.
  EXPECT_EQ(reader.ReadString("version"), Common::GetVersionText());
  EXPECT_EQ(reader.ReadString("nodename"), Common::GetComputerName());
  reader.PushNode();
  reader.EnterNode("settings");
  EXPECT_FALSE(reader.ReadBool("filtered"));
  EXPECT_EQ(reader.ReadInteger("mstarts"), 15);
  reader.PopNode();
  reader.PushNode();
  reader.EnterNode("limits");
  // These are TTestEngine::Limits {1, 200, 300, 40, 50}, in field order.
  EXPECT_EQ(reader.ReadInteger("ctrl-type"), 1);
  EXPECT_EQ(reader.ReadInteger("recv-limit"), 200);
  EXPECT_EQ(reader.ReadInteger("send-limit"), 300);
  EXPECT_EQ(reader.ReadInteger("recv-delay"), 40);
  EXPECT_EQ(reader.ReadInteger("send-delay"), 50);
  reader.PopNode();
  reader.Destroy();
}

TEST_F(CommandServer, SessionSetupWithoutEngineHasDefaultsAndNoPassword) {
  StartServer();
  auto result = PostAs("admin", "secret", RequestDocument("XmlSessionSetup"));
  ASSERT_TRUE(result);
  const std::string& body = result->body;
  EXPECT_EQ(result->get_header_value("Content-Type"), "text/xml; charset=utf-8");
  // Without an engine the settings come back as filtered 1, mstarts 1 and password-set 1, and
  // every limit is 0. The stored password text never appears in the body.
  EXPECT_NE(body.find("<settings><filtered>1</filtered><mstarts>1</mstarts><password-set>1</password-set></settings>"), std::string::npos) << body;
  EXPECT_NE(body.find("<limits><ctrl-type>0</ctrl-type><recv-limit>0</recv-limit><send-limit>0</send-limit>"
                      "<recv-delay>0</recv-delay><send-delay>0</send-delay></limits>"),
            std::string::npos)
      << body;
  EXPECT_EQ(body.find("secret"), std::string::npos);
}

TEST_F(CommandServer, FailedCommandKeepsWhatItWrote) {
  StartServer(true, "secret", {}, &FEngine);
  auto result = PostAs("admin", "secret", RequestDocument("XmlGetProcessIcon"));
  ASSERT_TRUE(result);
  // A handler exception still gives HTTP 200 with a failed reply, and "icon" keeps the value
  // written before the throw.
  EXPECT_EQ(result->status, 200);
  const TReply reply = ParseReply(result->body);
  EXPECT_FALSE(reply.Status);
  EXPECT_EQ(reply.Message, "Icon cache is busy");
  EXPECT_EQ(reply.Command, TXMLCommand::XmlGetProcessIcon);
  EXPECT_NE(result->body.find("<icon>partial</icon>"), std::string::npos);
}

TEST_F(CommandServer, HandlerLeavingAContainerOpenFailsTheRequest) {
  StartServer(true, "secret", {}, &FEngine);
  auto result = PostAs("admin", "secret", RequestDocument("XmlGetAutoBlock"));
  ASSERT_TRUE(result);
  // Unlike a plain exception, an unclosed container fails the whole request with 500 and no reply
  // document.
  EXPECT_EQ(result->status, 500);
  EXPECT_EQ(result->body, "Non-empty XML stack");
}

TEST_F(CommandServer, HandlerReadsRequestValues) {
  StartServer(true, "secret", {}, &FEngine);
  auto client = Client("secret");
  // 4000000000 is above the 32-bit signed maximum of 2147483647. It is sent as uint32 and read
  // back as int64 unchanged.
  client->SendCommand(TXMLCommand::XmlGetConnections, {"pid"}, {std::uint32_t{4000000000u}});
  EXPECT_EQ(client->Reader().ReadInt64("pid"), 4000000000);
}

// --- Passwords ------------------------------------------------------------------------

TEST_F(CommandServer, ConsoleClientReportsWrongPassword) {
  StartServer();
  auto client = Client("wrong");
  try {
    client->SendCommand(TXMLCommand::XmlSessionSetup);
    FAIL() << "no exception";
  } catch (const Common::EHttpException& e) {
    EXPECT_STREQ(e.what(), "Incorrect password");
  }
}

TEST_F(CommandServer, EmptyStoredPasswordAdmitsLoopbackWithEmptyPasswordOnly) {
  StartServer(true, "");
  // An empty stored password admits a client that sends an empty password. Any non-empty password
  // is still refused with 403.
  auto client = Client("");
  client->SendCommand(TXMLCommand::XmlSessionSetup);
  EXPECT_TRUE(client->Reader().Status());
  EXPECT_EQ(PostAs("admin", "x", RequestDocument("XmlSessionSetup"))->status, 403);
}

TEST_F(CommandServer, AcceptedPasswordIsVerifiedOncePerStoredForm) {
  StartServer();
  auto client = Client("secret");
  // Five accepted commands cost only one verification, because a password that has been accepted
  // is not compared again.
  for (int i = 0; i < 5; ++i) client->SendCommand(TXMLCommand::XmlSessionSetup);
  EXPECT_EQ(FVerifyCalls, 1);
  // Each wrong guess is verified, giving 1 + 3 = 4 calls.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(PostAs("admin", "guess", RequestDocument("XmlSessionSetup"))->status, 403);
  EXPECT_EQ(FVerifyCalls, 4);
}

// --- Connections ----------------------------------------------------------------------

TEST_F(CommandServer, ConsoleClientKeepsItsConnection) {
  StartServer();
  auto client = Client("secret");
  for (int i = 0; i < 20; ++i) client->SendCommand(TXMLCommand::XmlSessionSetup);
  // Twenty commands share one connection. After Disconnect the next command reconnects, so the
  // count becomes 2.
  EXPECT_EQ(FServer->AcceptedConnections(), 1u);
  client->Disconnect();
  client->SendCommand(TXMLCommand::XmlSessionSetup);
  EXPECT_EQ(FServer->AcceptedConnections(), 2u);
}

TEST_F(CommandServer, PipelinedRequestsAreAnsweredInOrder) {
  StartServer();
  const int sock = Connect("127.0.0.1", FPort);
  ASSERT_GE(sock, 0);
  const std::string auth = "Authorization: " + BasicAuth("admin", "secret") + "\r\n";
  const std::string first = RequestDocument("XmlSessionSetup");
  const std::string second = RequestDocument("XmlFrobnicate");
  // Both requests go out in one write. The positions of the two answers in the stream show they
  // came back in order on a single connection.
  const std::string text = "POST / HTTP/1.1\r\nHost: x\r\n" + auth + "Content-Length: " + std::to_string(first.size()) +
                           "\r\n\r\n" + first + "POST / HTTP/1.1\r\nHost: x\r\n" + auth +
                           "Content-Length: " + std::to_string(second.size()) + "\r\n\r\n" + second;
  Exchange(sock, text, 0ms);
  const std::string reply = ReadUntil(sock, "Unimplemented command", 2s);
  ::close(sock);
  const auto one = reply.find("<command>XmlSessionSetup</command>");
  const auto two = reply.find("Unimplemented command");
  ASSERT_NE(one, std::string::npos) << reply;
  ASSERT_NE(two, std::string::npos) << reply;
  EXPECT_LT(one, two);
  EXPECT_EQ(FServer->AcceptedConnections(), 1u);
}

TEST_F(CommandServer, KeepAliveOffClosesAfterEachReply) {
  StartServer();
  FServer->Stop();
  FServer->SetKeepAlive(false);
  FServer->Start();
  // The server is restarted on port 0, so the port may differ and FPort must be read again before
  // Client is called.
  FPort = FServer->Port();
  auto client = Client("secret");
  for (int i = 0; i < 3; ++i) client->SendCommand(TXMLCommand::XmlSessionSetup);
  // With keep-alive off, each of the three commands needs a new connection.
  EXPECT_EQ(FServer->AcceptedConnections(), 3u);
}

// 4194305 is 4 × 1024 × 1024 + 1. The 413 must come back and the socket close well within 2 s,
// without the server reading the announced body.
TEST_F(CommandServer, BodyAboveTheLimitIsRefusedUnread) {
  StartServer();
  const int sock = Connect("127.0.0.1", FPort);
  ASSERT_GE(sock, 0);
  // Announces 4 MiB + 1 and sends only a few bytes: the answer must not wait for the rest.
  const auto reply = Exchange(sock,
                              "POST / HTTP/1.1\r\nHost: x\r\nAuthorization: " + BasicAuth("admin", "secret") +
                                  "\r\nContent-Length: 4194305\r\n\r\n<root>",
                              5s);
  ::close(sock);
  EXPECT_EQ(StatusOf(reply.Text), 413) << reply.Text;
  EXPECT_TRUE(reply.Closed);
  EXPECT_LT(reply.Elapsed, 2s);
}

TEST_F(CommandServer, BodyAtTheLimitIsRead) {
  StartServer();
  auto result = PostAs("admin", "secret", std::string(4 * 1024 * 1024, 'x'));
  ASSERT_TRUE(result);
  // Exactly 4 MiB is within the limit, so it is read in full. It then gets 500 only because a body
  // of 'x' characters is not XML.
  EXPECT_EQ(result->status, 500); // read whole, then refused as XML
}

TEST_F(CommandServer, UnframeableBodiesAreRefused) {
  StartServer();
  const std::string head = "POST / HTTP/1.1\r\nHost: x\r\nAuthorization: " + BasicAuth("admin", "secret") + "\r\n";
  struct {
    const char* Name;
    std::string Headers;
    int Status;
  } const cases[] = {
      {"chunked", "Transfer-Encoding: chunked\r\n", 411},
      {"compressed", "Content-Length: 10\r\nContent-Encoding: gzip\r\n", 415},
      {"signed length", "Content-Length: +10\r\n", 400},
      {"conflicting lengths", "Content-Length: 10\r\nContent-Length: 11\r\n", 400},
      {"huge length", "Content-Length: 99999999999999999999999\r\n", 400},
  };
  // Each case gets a new socket, because every refusal closes the connection.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const int sock = Connect("127.0.0.1", FPort);
    ASSERT_GE(sock, 0);
    const auto reply = Exchange(sock, head + c.Headers + "\r\n0123456789", 2s);
    ::close(sock);
    EXPECT_EQ(StatusOf(reply.Text), c.Status) << reply.Text;
    EXPECT_TRUE(reply.Closed);
  }
}

TEST_F(CommandServer, ExpectContinueIsAnsweredAfterTheChecks) {
  StartServer();
  const std::string document = RequestDocument("XmlSessionSetup");
  const std::string head = "POST / HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: " +
                           std::to_string(document.size()) + "\r\n";
  {
    const int sock = Connect("127.0.0.1", FPort);
    // A wrong password with Expect: 100-continue gets 403 as its first status line, and the
    // connection closes before any body is sent.
    const auto reply = Exchange(sock, head + "Authorization: " + BasicAuth("admin", "nope") + "\r\n\r\n", 2s);
    ::close(sock);
    EXPECT_EQ(StatusOf(reply.Text), 403) << reply.Text;
    EXPECT_TRUE(reply.Closed);
  }
  {
    const int sock = Connect("127.0.0.1", FPort);
    Exchange(sock, head + "Authorization: " + BasicAuth("admin", "secret") + "\r\n\r\n", 0ms);
    const std::string interim = ReadUntil(sock, "\r\n\r\n", 2s);
    // Valid credentials get the interim 100 before the body is sent. The final 200 follows once
    // the document arrives.
    EXPECT_EQ(StatusOf(interim), 100) << interim;
    Exchange(sock, document, 0ms);
    const std::string reply = ReadUntil(sock, "</root>", 2s);
    ::close(sock);
    EXPECT_EQ(StatusOf(reply), 200) << reply;
  }
}

TEST_F(CommandServer, IdleConnectionIsClosedAfterTheKeepAliveTimeout) {
  Core::THttpServerLimits limits;
  // After the reply the idle socket must close between 250 ms and 2 s. The lower bound leaves some
  // slack under the 300 ms time-out.
  limits.KeepAliveTimeout = 300ms;
  StartServer(true, "secret", limits);
  const int sock = Connect("127.0.0.1", FPort);
  const std::string document = RequestDocument("XmlSessionSetup");
  const auto reply = Exchange(sock,
                              "POST / HTTP/1.1\r\nHost: x\r\nAuthorization: " + BasicAuth("admin", "secret") +
                                  "\r\nContent-Length: " + std::to_string(document.size()) + "\r\n\r\n" + document,
                              3s);
  ::close(sock);
  EXPECT_EQ(StatusOf(reply.Text), 200);
  EXPECT_TRUE(reply.Closed);
  EXPECT_GE(reply.Elapsed, 250ms);
  EXPECT_LT(reply.Elapsed, 2s);
}

TEST_F(CommandServer, TricklingRequestIsCutAtTheRequestDeadline) {
  Core::THttpServerLimits limits;
  // The read time-out is set above the request deadline, so only the overall deadline of 400 ms
  // can end the connection. The loop would keep going for up to 40 × 100 ms = 4 s.
  limits.ReadTimeout = 2s;
  limits.RequestTimeout = 400ms;
  StartServer(true, "secret", limits);
  const int sock = Connect("127.0.0.1", FPort);
  ASSERT_GE(sock, 0);
  const auto start = std::chrono::steady_clock::now();
  bool closed = false;
  // One header byte every 100 ms: no single wait reaches the read time-out.
  for (int i = 0; i < 40 && !closed; ++i) {
    ::send(sock, "X", 1, MSG_NOSIGNAL);
    const auto reply = Exchange(sock, "", 100ms);
    closed = reply.Closed;
  }
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ::close(sock);
  EXPECT_TRUE(closed);
  EXPECT_GE(elapsed, 350ms);
  EXPECT_LT(elapsed, 2s);
}

TEST_F(CommandServer, StopEndsIdleConnectionsAtOnce) {
  StartServer(); // keep-alive time-out 10 s
  auto client = Client("secret");
  client->SendCommand(TXMLCommand::XmlSessionSetup);
  const auto start = std::chrono::steady_clock::now();
  // Stop must not wait for the idle keep-alive connection. Afterward Port is 0, and the client's
  // next send fails with a socket exception.
  FServer->Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_EQ(FServer->Port(), 0);
  EXPECT_THROW(client->SendCommand(TXMLCommand::XmlSessionSetup), Common::EHttpSocketException);
}

TEST_F(CommandServer, ConnectionsBeyondThePoolWaitForAFreeThread) {
  Core::THttpServerLimits limits;
  // Two kept-alive clients hold both workers, and the third connection sits in the queue. The 500
  // ms time-out shows it is blocked, and disconnecting the first client frees a worker for it.
  limits.MaxWorkers = 2;
  limits.MaxQueuedConnections = 1;
  StartServer(true, "secret", limits);
  auto first = Client("secret");
  auto second = Client("secret");
  first->SendCommand(TXMLCommand::XmlSessionSetup);
  second->SendCommand(TXMLCommand::XmlSessionSetup);

  auto third = Client("secret");
  auto waiting = std::async(std::launch::async, [&] { third->SendCommand(TXMLCommand::XmlSessionSetup); });
  EXPECT_EQ(waiting.wait_for(500ms), std::future_status::timeout);
  first->Disconnect();
  ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
  EXPECT_NO_THROW(waiting.get());
  EXPECT_TRUE(third->Reader().Status());
}

TEST_F(CommandServer, BusyPortFailsTheStart) {
  StartServer();
  Core::TPasswordCheck check{[](const std::string&) { return true; }, [] { return false; }, {}};
  // A second server on the same port fails in Start with EADDRINUSE and reports port 0. The
  // running server keeps working.
  Core::THttpCommandServer second(FPort, true, check, nullptr);
  try {
    second.Start();
    FAIL() << "started on a busy port";
  } catch (const Common::EOSError& e) {
    EXPECT_EQ(e.ErrorCode(), EADDRINUSE);
  }
  EXPECT_EQ(second.Port(), 0);
  // The first server is untouched.
  Client("secret")->SendCommand(TXMLCommand::XmlSessionSetup);
}

TEST_F(CommandServer, LocalOnlyServesBothLoopbackAddresses) {
  // ServerBindAddresses(true) returning fewer than two addresses means the IPv6 loopback is not
  // available here. Otherwise both loopback addresses must each take one connection.
  if (Core::ServerBindAddresses(true).size() < 2) GTEST_SKIP() << "no IPv6 loopback";
  StartServer(true);
  Client("secret", "127.0.0.1")->SendCommand(TXMLCommand::XmlSessionSetup);
  Client("secret", "::1")->SendCommand(TXMLCommand::XmlSessionSetup);
  EXPECT_EQ(FServer->AcceptedConnections(), 2u);
}

} // namespace
} // namespace HttpTest
