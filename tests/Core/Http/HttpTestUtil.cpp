/*
 * Socket helpers for the server tests. Text addresses become IPv4 or IPv6 socket addresses for a
 * TCP connect or a single UDP request. Received data goes into a TRawReply until a marker is seen,
 * the peer closes, or a timeout that covers the whole read runs out. The file also reads a status
 * code from a response and builds a Basic authorization value.
 */
#include "Core/Http/HttpTestUtil.h"

#include "Common/Base64.h"
#include "Common/HttpComm/SocketHandle.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace HttpTest {

namespace {

// IPv4 text is tried first, then IPv6; text neither accepts, such as a host name, gives false.
// Storage is zeroed, so fields left unset, such as the IPv6 scope, are 0.
bool MakeAddress(const std::string& address, std::uint16_t port, sockaddr_storage& storage, socklen_t& length) {
  storage = {};
  auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
  if (::inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    // The length tells connect and sendto which structure storage holds.
    length = sizeof(sockaddr_in);
    return true;
  }
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
  if (::inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    length = sizeof(sockaddr_in6);
    return true;
  }
  return false;
}

} // namespace

int Connect(const std::string& address, std::uint16_t port) {
  sockaddr_storage storage;
  socklen_t length = 0;
  if (!MakeAddress(address, port, storage, length)) return -1;
  // The socket's family follows the parsed address.
  const int sock = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (sock < 0) return -1;
  // Closed here so a failed attempt keeps no descriptor; the caller owns the socket only when one
  // is returned.
  if (::connect(sock, reinterpret_cast<sockaddr*>(&storage), length) != 0) {
    ::close(sock);
    return -1;
  }
  return sock;
}

// The timeout counts from the start, not per poll: with 1000ms given and 400ms spent, the next
// poll waits at most 600ms. An empty until reads to close or timeout.
static void ReadInto(int sock, TRawReply& reply, const std::string& until, std::chrono::milliseconds timeout) {
  const auto start = std::chrono::steady_clock::now();
  char buffer[4096];
  for (;;) {
    // Searched over all text so far, so a marker split across two reads is still found.
    if (!until.empty() && reply.Text.find(until) != std::string::npos) break;
    const auto left = timeout - std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    if (left.count() <= 0) break;
    pollfd pfd{sock, POLLIN, 0};
    // A poll timeout or error ends the read without setting Closed.
    if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) break;
    const ssize_t n = ::recv(sock, buffer, sizeof buffer, 0);
    // A recv error counts as closed too, like an orderly close.
    if (n <= 0) {
      reply.Closed = true;
      break;
    }
    reply.Text.append(buffer, static_cast<std::size_t>(n));
  }
  // Set on every way out of the loop.
  reply.Elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

TRawReply Exchange(int sock, const std::string& text, std::chrono::milliseconds timeout) {
  TRawReply reply;
  std::size_t sent = 0;
  while (sent < text.size()) {
    // MSG_NOSIGNAL makes a send to a closed peer return an error instead of raising SIGPIPE. The
    // loop covers partial sends, and after a failed send it still reads whatever the server
    // already answered.
    const ssize_t n = ::send(sock, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  ReadInto(sock, reply, {}, timeout);
  return reply;
}

std::string ReadUntil(int sock, const std::string& what, std::chrono::milliseconds timeout) {
  TRawReply reply;
  ReadInto(sock, reply, what, timeout);
  return reply.Text;
}

int StatusOf(const std::string& text) {
  // The "HTTP/1." prefix plus at least 12 characters means substr(9, 3) holds the code: in
  // "HTTP/1.1 413", positions 9 to 11 give "413". Non-digits there make atoi give 0.
  if (text.rfind("HTTP/1.", 0) != 0 || text.size() < 12) return 0;
  return std::atoi(text.substr(9, 3).c_str());
}

std::string BasicAuth(const std::string& user, const std::string& password) {
  const std::string pair = user + ":" + password;
  // Encoded with no line breaks, so the value fits on one header line.
  return "Basic " + Common::Base64Encode(pair.data(), pair.size(), Common::TBase64Lines::None);
}

TDatagramReply AskDiscovery(const std::string& address, std::uint16_t port, const std::string& payload,
                            std::chrono::milliseconds timeout) {
  TDatagramReply reply;
  sockaddr_storage storage;
  socklen_t length = 0;
  if (!MakeAddress(address, port, storage, length)) return reply;
  Common::TSocketHandle sock(::socket(storage.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!sock.Valid()) return reply;
  if (::sendto(sock.Get(), payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&storage), length) < 0)
    return reply;
  pollfd pfd{sock.Get(), POLLIN, 0};
  // Waits once, so only the first datagram counts.
  if (::poll(&pfd, 1, static_cast<int>(timeout.count())) <= 0) return reply;
  char buffer[512];
  const ssize_t n = ::recv(sock.Get(), buffer, sizeof buffer, 0);
  // Only an error fails; an empty datagram counts as received, with empty text.
  if (n < 0) return reply;
  reply.Received = true;
  reply.Text.assign(buffer, static_cast<std::size_t>(n));
  return reply;
}

} // namespace HttpTest
