// Discovery on loopback: the exact request is answered with the computer name, anything
// else is not answered at all.

#include "Core/Http/CommandServerFixture.h"
#include "Core/Http/HttpTestUtil.h"

#include "Common/HttpComm/FindServers.h"
#include "Common/IPUtil.h"
#include "Core/Http/BindAddresses.h"

using namespace std::chrono_literals;

namespace HttpTest {
namespace {

using Discovery = CommandServerTest;

TEST_F(Discovery, QuillonIsAnsweredWithTheComputerName) {
  StartServer();
  const auto reply = AskDiscovery("127.0.0.1", FPort, "Quillon", 2s);
  ASSERT_TRUE(reply.Received);
  EXPECT_EQ(reply.Text, Common::GetComputerName());
  EXPECT_LE(reply.Text.size(), 15u);
}

TEST_F(Discovery, AnswersOnIPv6LoopbackToo) {
  if (Core::ServerBindAddresses(true).size() < 2) GTEST_SKIP() << "no IPv6 loopback";
  StartServer();
  const auto reply = AskDiscovery("::1", FPort, "Quillon", 2s);
  ASSERT_TRUE(reply.Received);
  EXPECT_EQ(reply.Text, Common::GetComputerName());
}

TEST_F(Discovery, AnythingElseIsNotAnswered) {
  StartServer();
  const std::string cases[] = {"Quillon\n", "Quillon\r\n", "quillon", "QUILLON", " Quillon", "Quillon ",
                               "Quillo",    "",            std::string("Quillon\0", 8), "Quillon" + std::string(200, 'x')};
  for (const auto& payload : cases) {
    SCOPED_TRACE(testing::PrintToString(payload));
    EXPECT_FALSE(AskDiscovery("127.0.0.1", FPort, payload, 300ms).Received);
  }
  // The listener is still there after all of them.
  EXPECT_TRUE(AskDiscovery("127.0.0.1", FPort, "Quillon", 2s).Received);
}

TEST_F(Discovery, FindServersListsEachNameOnce) {
  StartServer();
  std::vector<std::string> hosts{"earlier"};
  const auto start = std::chrono::steady_clock::now();
  Common::FindServers(hosts, FPort, "127.0.0.1");
  Common::FindServers(hosts, FPort, "127.0.0.1");
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(hosts, (std::vector<std::string>{"earlier", Common::GetComputerName()}));
  EXPECT_LT(elapsed, 3s);
}

} // namespace
} // namespace HttpTest
