/*
 * Tests UDP server discovery against a loopback socket that answers one request with scripted
 * datagrams. The fake binds to port 0 so the kernel picks a free port, read back with getsockname;
 * its thread waits up to three seconds for the request, records it and replies to the sender after
 * each pause. The tests check which answers end up in the host list, how long the search lasts,
 * the exact request text, and the refusal of a target that is no numeric address.
 */
#include "Common/HttpComm/FindServers.h"

#include "Common/Exceptions.h"
#include "Common/HttpComm/SocketHandle.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>

using namespace std::chrono_literals;

namespace {

// Answers one request with the given datagrams, in order, with a pause before each.
class TFakeServices {
public:
  explicit TFakeServices(std::vector<std::pair<std::chrono::milliseconds, std::string>> answers)
      : FAnswers(std::move(answers)), FSocket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(FSocket.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t length = sizeof addr;
    ::getsockname(FSocket.Get(), reinterpret_cast<sockaddr*>(&addr), &length);
    FPort = ntohs(addr.sin_port);
    FThread = std::thread([this] { Serve(); });
  }
  ~TFakeServices() { Join(); }
  std::uint16_t Port() const { return FPort; }
  // Waits for the serving thread; then the request it received.
  const std::string& Join() {
    // The joinable check lets the destructor call this again after a test has already joined.
    if (FThread.joinable()) FThread.join();
    return FRequest;
  }

private:
  void Serve() {
    pollfd pfd{FSocket.Get(), POLLIN, 0};
    if (::poll(&pfd, 1, 3000) <= 0) return;
    char buffer[64];
    sockaddr_in from{};
    socklen_t length = sizeof from;
    const ssize_t n = ::recvfrom(FSocket.Get(), buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
    if (n < 0) return;
    FRequest.assign(buffer, static_cast<std::size_t>(n));
    for (const auto& [pause, text] : FAnswers) {
      std::this_thread::sleep_for(pause);
      ::sendto(FSocket.Get(), text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&from), length);
    }
  }

  std::vector<std::pair<std::chrono::milliseconds, std::string>> FAnswers;
  Common::TSocketHandle FSocket;
  std::uint16_t FPort = 0;
  std::string FRequest;
  std::thread FThread;
};

TEST(FindServers, CollectsNewNonEmptyAnswersForHalfASecond) {
  std::vector<std::string> hosts{"known"};
  {
    // Answers go out at about 0, 50, 100, 150, 250 and 950 ms: the empty one, the repeated alpha
    // and the already listed known are skipped, and late arrives after the half-second window.
    TFakeServices services({{0ms, "alpha"}, {50ms, ""}, {50ms, "alpha"}, {50ms, "known"}, {100ms, "beta"}, {700ms, "late"}});
    const auto start = std::chrono::steady_clock::now();
    Common::FindServers(hosts, services.Port(), "127.0.0.1");
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(elapsed, 480ms);
    EXPECT_LT(elapsed, 1200ms);
  }
  EXPECT_EQ(hosts, (std::vector<std::string>{"known", "alpha", "beta"}));
}

TEST(FindServers, SendsExactlyTheRequestText) {
  std::vector<std::string> hosts;
  TFakeServices services({});
  Common::FindServers(hosts, services.Port(), "127.0.0.1");
  EXPECT_EQ(services.Join(), "Quillon");
  EXPECT_TRUE(hosts.empty());
}

TEST(FindServers, RejectsATargetThatIsNoAddress) {
  std::vector<std::string> hosts;
  EXPECT_THROW(Common::FindServers(hosts, 8702, "not-an-address"), Common::EConvertError);
}

} // namespace
