/*
 * Sends one discovery datagram to an IPv4 or IPv6 address and gathers the distinct texts that come
 * back into the caller's list. It keeps reading until the collect window has passed or a wait for
 * the next datagram runs out.
 */
#include "Common/HttpComm/FindServers.h"

#include "Common/Exceptions.h"
#include "Common/HttpComm/SocketHandle.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

namespace Common {

namespace {

// The window is checked only at the top of each turn, and the wait below does not shrink as time
// passes, so collecting can last up to 499 + 500 ms.
constexpr auto COLLECT_WINDOW = std::chrono::milliseconds(499);
constexpr int ANSWER_WAIT_MS = 500;
// A NetBIOS name has at most 15 characters; anything longer is not one of our answers,
// but is read whole so that it cannot spill into the next receive.
constexpr std::size_t ANSWER_BUFFER = 512;

} // namespace

void FindServers(std::vector<std::string>& hosts, std::uint16_t port, const std::string& address) {
  sockaddr_storage target{};
  socklen_t targetLength = 0;
  int family = AF_INET;
  if (auto* v4 = reinterpret_cast<sockaddr_in*>(&target); ::inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    targetLength = sizeof(sockaddr_in);
  } else if (auto* v6 = reinterpret_cast<sockaddr_in6*>(&target);
             ::inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
    family = AF_INET6;
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    targetLength = sizeof(sockaddr_in6);
  } else {
    throw EConvertError("\"" + address + "\" is not an IP address");
  }

  TSocketHandle sock(::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!sock.Valid()) RaiseLastOSError("socket");
  // Linux refuses a sendto to a broadcast address without SO_BROADCAST. IPv6 has no broadcast, so
  // only the IPv4 socket sets it.
  if (family == AF_INET) {
    const int yes = 1;
    if (::setsockopt(sock.Get(), SOL_SOCKET, SO_BROADCAST, &yes, sizeof yes) != 0) RaiseLastOSError("setsockopt(SO_BROADCAST)");
  }
  // strlen leaves out the terminator, so exactly the request text is sent.
  const std::size_t length = std::strlen(DiscoveryRequest);
  if (::sendto(sock.Get(), DiscoveryRequest, length, 0, reinterpret_cast<sockaddr*>(&target), targetLength) < 0)
    RaiseLastOSError("sendto " + address);

  const auto start = std::chrono::steady_clock::now();
  char buffer[ANSWER_BUFFER];
  while (std::chrono::steady_clock::now() - start <= COLLECT_WINDOW) {
    pollfd pfd{sock.Get(), POLLIN, 0};
    const int ready = ::poll(&pfd, 1, ANSWER_WAIT_MS);
    // A signal makes poll wait again; a time-out (0) or any other poll failure ends the
    // collection.
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    const ssize_t n = ::recv(sock.Get(), buffer, sizeof buffer, 0);
    if (n <= 0) continue;
    std::string answer(buffer, static_cast<std::size_t>(n));
    // Duplicates add nothing, including names the caller's list already held.
    if (std::find(hosts.begin(), hosts.end(), answer) == hosts.end()) hosts.push_back(std::move(answer));
  }
}

} // namespace Common
