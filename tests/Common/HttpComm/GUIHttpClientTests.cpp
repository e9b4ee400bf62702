// The console's client against a stand-in service: what it sends, and how each kind of
// answer reaches its caller.

#include "Common/HttpComm/GUIHttpClient.h"

#include "Common/Exceptions.h"
#include "Common/HttpComm/SocketHandle.h"
#include "Common/Streaming/MemoryStream.h"
#include "Common/Streaming/XMLValues.h"

#include <httplib.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <netinet/in.h>
#include <sys/socket.h>
#include <functional>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>

using namespace std::chrono_literals;
using Common::TXMLCommand;

namespace {

// A reply document as the service writes it.
std::string ReplyDocument(TXMLCommand command, bool status, const std::string& message,
                          const std::function<void(Common::TCommandWriter&)>& payload = {}) {
  // Writes the payload values first, then command, status and message, and returns the saved bytes
  // as the HTTP body.
  Common::TMemoryStream stream;
  Common::TCommandWriter writer(stream);
  if (payload) payload(writer);
  writer.SetCommand(command);
  writer.SetStatus(status);
  writer.SetMessage(message);
  writer.Save();
  return stream.Data();
}

// An HTTP server on a free loopback port whose answer the test chooses.
class FakeService : public ::testing::Test {
protected:
  // Every POST path reaches one handler that records the Authorization header and the body under
  // FLock, since httplib calls it on its own thread, then defers to the test's FHandler.
  void SetUp() override {
    FServer.Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard<std::mutex> lock(FLock);
        FAuthorization.push_back(req.get_header_value("Authorization"));
        FBodies.push_back(req.body);
      }
      FHandler(req, res);
    });
    // Binding before listening gives the port at once; the loop then waits until the server runs,
    // so the first request is not refused.
    FPort = static_cast<std::uint16_t>(FServer.bind_to_any_port("127.0.0.1"));
    ASSERT_GT(FPort, 0);
    FThread = std::thread([this] { FServer.listen_after_bind(); });
    while (!FServer.is_running()) std::this_thread::sleep_for(1ms);
  }
  // Stopping first ends listen_after_bind, so the join can return.
  void TearDown() override {
    FServer.stop();
    FThread.join();
  }
  void Answer(std::function<void(const httplib::Request&, httplib::Response&)> handler) { FHandler = std::move(handler); }
  // Each call builds a new client for the loopback service, with the password secret unless the
  // test gives one.
  std::unique_ptr<Common::TGUIHttpClient> Client(const std::string& password = "secret",
                                                 Common::THttpClientTimeouts timeouts = {}) {
    return std::make_unique<Common::TGUIHttpClient>("127.0.0.1", password, FPort, timeouts);
  }

  httplib::Server FServer;
  std::thread FThread;
  std::uint16_t FPort = 0;
  std::function<void(const httplib::Request&, httplib::Response&)> FHandler; // set before requests
  std::mutex FLock;
  std::vector<std::string> FAuthorization; // guarded by FLock
  std::vector<std::string> FBodies;        // guarded by FLock
};

// A single recorded request shows the credentials went out with the first POST, not after a 401
// challenge.
TEST_F(FakeService, SendsBasicCredentialsWithTheFirstRequest) {
  Answer([](const httplib::Request&, httplib::Response& res) {
    res.set_content(ReplyDocument(TXMLCommand::XmlSessionSetup, true, ""), "text/xml");
  });
  Client("p@ss:word")->SendCommand(TXMLCommand::XmlSessionSetup);
  std::lock_guard<std::mutex> lock(FLock);
  ASSERT_EQ(FAuthorization.size(), 1u);
  // base64("admin:p@ss:word")
  EXPECT_EQ(FAuthorization[0], "Basic YWRtaW46cEBzczp3b3Jk");
}

TEST_F(FakeService, RequestValuesAreEncodedByType) {
  Answer([](const httplib::Request&, httplib::Response& res) {
    res.set_content(ReplyDocument(TXMLCommand::XmlSetProcessLimit, true, ""), "text/xml");
  });
  const std::vector<std::string> names{"i8", "i16", "i32", "date", "yes", "no", "u8", "u16", "u32", "i64", "u64", "text"};
  // Each value sits at its type's extreme, so a wrong width or sign in the encoder shows as a
  // different number.
  const std::vector<Common::TCommandValue> values{
      std::int8_t{-128},
      std::int16_t{-32768},
      std::int32_t{-2147483647 - 1},
      Common::TXMLDate{Common::XMLTextToDate("2024-03-10")},
      true,
      false,
      std::uint8_t{255},
      std::uint16_t{65535},
      std::uint32_t{4294967295u},
      std::int64_t{-9223372036854775807LL - 1},
      std::uint64_t{18446744073709551615ULL},
      std::string("two\nlines <&>")};
  Client()->SendCommand(TXMLCommand::XmlSetProcessLimit, names, values);

  std::string body;
  {
    std::lock_guard<std::mutex> lock(FLock);
    body = FBodies.at(0);
  }
  // The body starts with the UTF-8 byte order mark.
  EXPECT_EQ(body.substr(0, 3), "\xEF\xBB\xBF");
  // Booleans are written as 1 and 0, dates as year-month-day, and text has its line break turned
  // into CR LF and its markup characters escaped.
  const char* const expected[] = {"-128", "-32768", "-2147483648", "2024-03-10", "1", "0", "255", "65535",
                                  "4294967295", "-9223372036854775808", "18446744073709551615", "two\r\nlines &lt;&amp;&gt;"};
  // Each search starts where the previous element was found, so the elements must also appear in
  // the order of names.
  std::size_t at = 0;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string element = "<" + names[i] + ">" + expected[i] + "</" + names[i] + ">";
    const auto found = body.find(element, at);
    EXPECT_NE(found, std::string::npos) << element << " in " << body;
    if (found != std::string::npos) at = found;
  }
  EXPECT_NE(body.find("<command>XmlSetProcessLimit</command>"), std::string::npos);
}

TEST_F(FakeService, UnequalNamesAndValuesAreAProgrammingError) {
  Answer([](const httplib::Request&, httplib::Response&) {});
  EXPECT_THROW(Client()->SendCommand(TXMLCommand::XmlSetProcessPinned, {"pid", "pinned"}, {std::uint32_t{1}}),
               Common::EAssertionFailed);
}

TEST_F(FakeService, ReplyIsLoadedForTheCaller) {
  Answer([](const httplib::Request&, httplib::Response& res) {
    res.set_content(ReplyDocument(TXMLCommand::XmlGetProcessIcon, true, "",
                                  [](Common::TCommandWriter& w) { w.WriteString("icon", "AAAA"); }),
                    "text/xml");
  });
  auto client = Client();
  client->SendCommand(TXMLCommand::XmlGetProcessIcon, {"filename"}, {std::string("/usr/bin/x")});
  // After a successful command the client's Reader holds the parsed reply, command and payload
  // alike.
  EXPECT_EQ(client->Reader().Command(), TXMLCommand::XmlGetProcessIcon);
  EXPECT_EQ(client->Reader().ReadString("icon"), "AAAA");
}

TEST_F(FakeService, FailedCommandRaisesTheServiceMessage) {
  Answer([](const httplib::Request&, httplib::Response& res) {
    // A reply with status false turns into EHttpException carrying the service's message as its
    // text.
    res.set_content(ReplyDocument(TXMLCommand::XmlAddAutoBlock, false, "Abort due to constraint violation"), "text/xml");
  });
  try {
    Client()->SendCommand(TXMLCommand::XmlAddAutoBlock, {"filename"}, {std::string("/x")});
    FAIL() << "no exception";
  } catch (const Common::EHttpException& e) {
    EXPECT_STREQ(e.what(), "Abort due to constraint violation");
  }
}

// One row: the status the service sends, its body, and the status line the exception must carry.
struct TStatusCase {
  int Status;
  const char* Body;
  const char* StatusLine;
};

// Runs the same test over a table of HTTP error statuses.
class FakeServiceStatus : public FakeService, public ::testing::WithParamInterface<TStatusCase> {};

// For each listed status the exception keeps the code, the status line as its text and the body as
// ErrorMessage; 401 with an empty body gives the same protocol error as the others.
TEST_P(FakeServiceStatus, HttpFailuresCarryTheStatusLine) {
  const TStatusCase c = GetParam();
  Answer([c](const httplib::Request&, httplib::Response& res) {
    res.status = c.Status;
    res.set_content(c.Body, "text/plain");
  });
  try {
    Client()->SendCommand(TXMLCommand::XmlSessionSetup);
    FAIL() << "no exception";
  } catch (const Common::EHttpProtocolException& e) {
    EXPECT_EQ(e.Code(), c.Status);
    EXPECT_STREQ(e.what(), c.StatusLine);
    EXPECT_EQ(e.ErrorMessage(), c.Body);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, FakeServiceStatus,
                         ::testing::Values(TStatusCase{500, "XML stream is empty", "HTTP/1.1 500 Internal Server Error"},
                                           TStatusCase{401, "", "HTTP/1.1 401 Unauthorized"},
                                           TStatusCase{405, "", "HTTP/1.1 405 Method Not Allowed"},
                                           TStatusCase{413, "", "HTTP/1.1 413 Payload Too Large"}));

// A 403 body is shown as it is, except that an empty body, the bare word Forbidden or a text
// longer than MaxRefusalText gives Incorrect password instead.
TEST_F(FakeService, ForbiddenShowsTheServiceReasonOrIncorrectPassword) {
  const struct {
    std::string Body;
    std::string Shown;
  } cases[] = {
      {"Forbidden", "Incorrect password"},
      {"", "Incorrect password"},
      {"A password must be set for remote access", "A password must be set for remote access"},
      {"Without a password only root and members of the group quillon may use the service",
       "Without a password only root and members of the group quillon may use the service"},
      {std::string(Common::TGUIHttpClient::MaxRefusalText + 1, 'x'), "Incorrect password"},
  };
  // The handler reads body on the server thread while the loop below changes it, hence the lock.
  std::mutex lock;
  std::string body; // guarded by lock
  Answer([&](const httplib::Request&, httplib::Response& res) {
    std::lock_guard<std::mutex> guard(lock);
    res.status = 403;
    res.set_content(body, "text/plain");
  });
  for (const auto& c : cases) {
    {
      std::lock_guard<std::mutex> guard(lock);
      body = c.Body;
    }
    // A fresh client for each case, so every case starts with its own first request.
    auto client = Client("wrong");
    try {
      client->SendCommand(TXMLCommand::XmlSessionSetup);
      ADD_FAILURE() << "no exception for " << c.Body;
    } catch (const Common::EHttpException& e) {
      EXPECT_EQ(e.what(), c.Shown) << c.Body;
    }
  }
}

TEST_F(FakeService, UnreadableReplyRaisesTheDocumentError) {
  // A successful HTTP answer with an empty body fails in the reply reader, whose error reaches the
  // caller unchanged.
  Answer([](const httplib::Request&, httplib::Response& res) { res.set_content("", "text/xml"); });
  try {
    Client()->SendCommand(TXMLCommand::XmlSessionSetup);
    FAIL() << "no exception";
  } catch (const Common::EStreamError& e) {
    EXPECT_STREQ(e.what(), "XML stream is empty");
  }
}

TEST_F(FakeService, SilentServiceTimesOut) {
  Answer([](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(1500ms);
    res.set_content(ReplyDocument(TXMLCommand::XmlSessionSetup, true, ""), "text/xml");
  });
  // The 300 ms read timeout must end the wait: the handler answers only after 1500 ms, and the
  // 1400 ms bound leaves room for connecting while still failing if the reply were awaited.
  Common::THttpClientTimeouts timeouts;
  timeouts.Read = 300ms;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(Client("secret", timeouts)->SendCommand(TXMLCommand::XmlSessionSetup), Common::EHttpSocketException);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1400ms);
}

TEST_F(FakeService, OversizedReplyIsRefused) {
  Answer([](const httplib::Request&, httplib::Response& res) {
    // Announces more than the client accepts; it must give up on the header alone.
    res.set_content_provider(Common::TGUIHttpClient::MaxReplySize + 1, "text/xml",
                             [](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                               // Hands out up to 64 KiB of x per call, never more than asked,
                               // whatever the offset.
                               static const std::string chunk(64 * 1024, 'x');
                               return sink.write(chunk.data(), std::min(length, chunk.size()));
                             });
  });
  // Refusing on the announced length surfaces as a socket error.
  EXPECT_THROW(Client()->SendCommand(TXMLCommand::XmlSessionSetup), Common::EHttpSocketException);
}

TEST(GUIHttpClient, RefusedConnectionIsASocketError) {
  // A port held by a socket that does not listen: connecting is refused.
  Common::TSocketHandle holder(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // Binding without listen reserves a free port on which nothing accepts.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(holder.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t length = sizeof addr;
  ::getsockname(holder.Get(), reinterpret_cast<sockaddr*>(&addr), &length);
  const int port = ntohs(addr.sin_port);
  Common::TGUIHttpClient client("127.0.0.1", "", static_cast<std::uint16_t>(port));
  try {
    client.SendCommand(TXMLCommand::XmlSessionSetup);
    FAIL() << "no exception";
  } catch (const Common::EHttpSocketException& e) {
    // The error text names the URL the client tried, host and port.
    EXPECT_NE(std::string(e.what()).find("http://127.0.0.1:" + std::to_string(port)), std::string::npos) << e.what();
  }
}

// A console or qlctl whose service is killed mid-request writes into a reset connection:
// the program must get a write error, not die of SIGPIPE (the HTTP library does not send
// with MSG_NOSIGNAL).
TEST(GUIHttpClient, AWriteToAGoneServiceDoesNotEndTheProgram) {
  // A fresh process of its own: no earlier client has set anything up for it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // In threadsafe style the block runs in a newly started test process, and constructing a client
  // there must keep SIGPIPE from killing it. A write to a socketpair whose peer is closed then
  // fails with EPIPE and exits 0; exit 2 means the pair could not be made, exit 3 any other write
  // result. The client never sends, so port 1 is never contacted.
  EXPECT_EXIT(
      {
        Common::TGUIHttpClient client("127.0.0.1", "", 1);
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) std::_Exit(2);
        ::close(pair[1]);
        const char byte = 0;
        const bool failed = ::write(pair[0], &byte, 1) < 0 && errno == EPIPE;
        std::_Exit(failed ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");
}

} // namespace
