// The server as a remote console sees it. The server runs in a network namespace of the
// test's own (its sockets are opened there), the "remote" console in this one across a
// veth link, the "local" console inside the namespace on its loopback. So a server bound
// to every address never listens outside the test's namespace.

#include "Core/Http/CommandServerFixture.h"
#include "Core/Http/HttpTestUtil.h"
#include "Core/Http/NetNamespace.h"

#include "Common/HttpComm/FindServers.h"
#include "Common/IPUtil.h"

#include <httplib.h>

using namespace std::chrono_literals;
using Common::TXMLCommand;

namespace HttpTest {
namespace {

class RemoteAccess : public CommandServerTest {
protected:
  void SetUp() override {
    FNamespace = std::make_unique<TNetNamespace>();
    if (!FNamespace->Available()) GTEST_SKIP() << "network namespace: " << FNamespace->Error();
  }
  void TearDown() override {
    FServer.reset();
    FNamespace.reset();
  }
  void StartInside(bool localOnly, const std::string& password) {
    FNamespace->RunInside([&] { StartServer(localOnly, password); });
  }
  httplib::Result RemotePost(const std::string& user, const std::string& password) {
    httplib::Client client(FNamespace->RemoteAddress(), FPort);
    client.set_connection_timeout(2s);
    client.set_basic_auth(user, password);
    return client.Post("/", RequestDocument("XmlSessionSetup"), "text/xml");
  }

  std::unique_ptr<TNetNamespace> FNamespace;
};

TEST_F(RemoteAccess, RemoteConsoleWithThePasswordIsServed) {
  StartInside(false, "secret");
  auto client = Client("secret", FNamespace->RemoteAddress());
  client->SendCommand(TXMLCommand::XmlSessionSetup);
  EXPECT_EQ(client->Reader().ReadString("nodename"), Common::GetComputerName());
  EXPECT_EQ(RemotePost("admin", "wrong")->status, 403);
}

TEST_F(RemoteAccess, EmptyPasswordRefusesRemoteConsoles) {
  StartInside(false, "");
  for (const char* password : {"", "anything"}) {
    SCOPED_TRACE(password);
    auto result = RemotePost("admin", password);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 403);
    EXPECT_EQ(result->body, Core::PasswordRequiredMessage);
  }
  httplib::Client anonymous(FNamespace->RemoteAddress(), FPort);
  EXPECT_EQ(anonymous.Post("/", "", "text/xml")->status, 401);
  EXPECT_EQ(FVerifyCalls, 0);

  // The console on the server's own computer still gets in, over IPv4 and IPv6 loopback.
  FNamespace->RunInside([&] {
    Client("", "127.0.0.1")->SendCommand(TXMLCommand::XmlSessionSetup);
    Client("", "::1")->SendCommand(TXMLCommand::XmlSessionSetup);
  });
}

TEST_F(RemoteAccess, LocalOnlyServerCannotBeReachedOrFoundFromOutside) {
  StartInside(true, "secret");
  auto remote = Client("secret", FNamespace->RemoteAddress());
  EXPECT_THROW(remote->SendCommand(TXMLCommand::XmlSessionSetup), Common::EHttpSocketException);
  EXPECT_FALSE(AskDiscovery(FNamespace->RemoteAddress(), FPort, "Quillon", 500ms).Received);

  FNamespace->RunInside([&] {
    Client("secret", "127.0.0.1")->SendCommand(TXMLCommand::XmlSessionSetup);
    EXPECT_TRUE(AskDiscovery("127.0.0.1", FPort, "Quillon", 2s).Received);
  });
}

TEST_F(RemoteAccess, BroadcastFindsTheServer) {
  StartInside(false, "secret");
  const std::string broadcast = FNamespace->BroadcastAddress();
  std::vector<std::string> hosts;
  Common::FindServers(hosts, FPort, broadcast);
  EXPECT_EQ(hosts, std::vector<std::string>{Common::GetComputerName()});
}

} // namespace
} // namespace HttpTest
