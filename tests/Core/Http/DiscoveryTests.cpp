// Discovery on loopback: the exact request is answered with the computer name, anything
// else is not answered at all.

#include "Core/Http/CommandServerFixture.h"
#include "Core/Http/HttpTestUtil.h"

#include "Common/HttpComm/FindServers.h"
#include "Common/IPUtil.h"
#include "Core/Http/BindAddresses.h"
#include "Core/Http/DiscoveryLimiter.h"
#include "Common/HttpComm/SocketHandle.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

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

// ---- Requests that must not be answered in full

// A UDP socket bound to address:port (port 0: any), or an invalid handle.
Common::TSocketHandle DiscoverySocket(const char* address, std::uint16_t port) {
  Common::TSocketHandle sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(port);
  ::inet_pton(AF_INET, address, &local.sin_addr);
  if (!sock.Valid() || ::bind(sock.Get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return {};
  return sock;
}

bool SendRequest(const Common::TSocketHandle& sock, std::uint16_t port) {
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(port);
  ::inet_pton(AF_INET, "127.0.0.1", &target.sin_addr);
  return ::sendto(sock.Get(), "Quillon", 7, 0, reinterpret_cast<sockaddr*>(&target), sizeof target) == 7;
}

// The answers waiting on sock now, without waiting for more.
int WaitingAnswers(const Common::TSocketHandle& sock) {
  int count = 0;
  char buffer[512];
  while (::recv(sock.Get(), buffer, sizeof buffer, MSG_DONTWAIT) >= 0) ++count;
  return count;
}

TEST_F(Discovery, RequestFromTheDiscoveryPortIsNotAnswered) {
  StartServer();
  // The service's own port on another loopback address: what a forged datagram from the
  // service's own socket, or another service's, looks like. Its answer, to a computer
  // named "Quillon", would be a request again.
  const Common::TSocketHandle own = DiscoverySocket("127.0.0.2", FPort);
  ASSERT_TRUE(own.Valid()) << std::strerror(errno);
  ASSERT_TRUE(SendRequest(own, FPort));
  // The listener takes the datagrams in order: once a later request is answered, an
  // answer to the first one would be waiting too.
  ASSERT_TRUE(AskDiscovery("127.0.0.1", FPort, "Quillon", 2s).Received);
  EXPECT_EQ(WaitingAnswers(own), 0);
}

TEST_F(Discovery, AFloodFromOneSourceGetsAFewAnswersAndOthersStillGetTheirs) {
  StartServer();
  const Common::TSocketHandle flood = DiscoverySocket("127.0.0.1", 0);
  ASSERT_TRUE(flood.Valid()) << std::strerror(errno);
  constexpr int kRequests = 40;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kRequests; ++i) ASSERT_TRUE(SendRequest(flood, FPort));
  // Another source is answered at once; by then every request of the flood was read.
  const Common::TSocketHandle other = DiscoverySocket("127.0.0.2", 0);
  ASSERT_TRUE(SendRequest(other, FPort));
  pollfd pfd{other.Get(), POLLIN, 0};
  ASSERT_EQ(::poll(&pfd, 1, 2000), 1);
  const auto elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  // The burst, and what the time the test took earned on top.
  const int allowed = Core::TDiscoveryLimiter::SourceBurst +
                      int(std::uint64_t(elapsedMs.count()) / Core::TDiscoveryLimiter::SourceRefillMs) + 1;
  const int answers = WaitingAnswers(flood);
  EXPECT_GE(answers, 1);
  EXPECT_LE(answers, std::min(allowed, kRequests - 1));
}

// ---- The limiter on a made-up clock

TEST(DiscoveryLimiter, RepliesPerSourceAndInAll) {
  using L = Core::TDiscoveryLimiter;
  L limiter;
  const std::uint64_t t0 = 1'000'000;
  const auto allowedOf = [&](const std::string& source, int tries, std::uint64_t now) {
    int allowed = 0;
    for (int i = 0; i < tries; ++i) allowed += limiter.Allow(source, now) ? 1 : 0;
    return allowed;
  };
  EXPECT_EQ(allowedOf("a", 10, t0), L::SourceBurst);
  // Another source has its own burst.
  EXPECT_EQ(allowedOf("b", 10, t0), L::SourceBurst);
  // One period later, one more each; a part of a period earns nothing.
  EXPECT_EQ(allowedOf("a", 10, t0 + L::SourceRefillMs - 1), 0);
  EXPECT_EQ(allowedOf("a", 10, t0 + L::SourceRefillMs), 1);
  EXPECT_EQ(allowedOf("a", 10, t0 + 2 * L::SourceRefillMs), 1);
  // A long pause gives back the burst, not more.
  EXPECT_EQ(allowedOf("a", 100, t0 + 1000 * L::SourceRefillMs), L::SourceBurst);
  // Many sources at once: no more than the total burst in all.
  L many;
  int allowed = 0;
  for (int i = 0; i < 10 * L::TotalBurst; ++i) allowed += many.Allow("s" + std::to_string(i), t0) ? 1 : 0;
  EXPECT_EQ(allowed, L::TotalBurst);
}

TEST(DiscoveryLimiter, RemembersABoundedNumberOfSources) {
  using L = Core::TDiscoveryLimiter;
  L limiter;
  std::uint64_t now = 5'000;
  // Sources come one total period apart, so the total limit never refuses them.
  for (std::size_t i = 0; i < L::MaxSources + 10; ++i, now += L::TotalRefillMs) limiter.Allow("s" + std::to_string(i), now);
  EXPECT_LE(limiter.SourceCount(), L::MaxSources);
  // Once the earlier ones are idle, a new source is answered again.
  now += L::SourceBurst * L::SourceRefillMs;
  EXPECT_TRUE(limiter.Allow("late", now));
  EXPECT_LE(limiter.SourceCount(), L::MaxSources);
}

} // namespace
} // namespace HttpTest
