/*
 * Implements the per-connection stream over a socket that is read without blocking. Each read and
 * write first polls with a time limit. Reads go through a 4096-byte buffer and are charged to the
 * request's byte budget. The deadline moves from the header limit to the request limit as
 * BeginRequest and HeaderComplete are called. Buffered bytes outlive a request, so a pipelined
 * request is read after the next BeginRequest.
 */
#include "Core/Http/ConnectionStream.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

namespace Core {

namespace {

// Polls one socket and restarts after a signal interrupt; returns the ready count, 0 on time-out,
// or a negative value on error.
int WaitFor(int sock, short events, int timeoutMs) {
  pollfd pfd{sock, events, 0};
  for (;;) {
    const int ready = ::poll(&pfd, 1, timeoutMs);
    if (ready < 0 && errno == EINTR) continue;
    return ready;
  }
}

// Asks for the numeric host and port only, so no name lookup can block; on failure ip and port
// keep their values.
void AddressText(const sockaddr_storage& addr, socklen_t length, std::string& ip, int& port) {
  char host[NI_MAXHOST] = {};
  char service[NI_MAXSERV] = {};
  if (::getnameinfo(reinterpret_cast<const sockaddr*>(&addr), length, host, sizeof host, service, sizeof service,
                    NI_NUMERICHOST | NI_NUMERICSERV) == 0) {
    ip = host;
    port = std::atoi(service);
  }
}

} // namespace

TConnectionStream::TConnectionStream(int sock, const THttpServerLimits& limits)
    : FSock(sock), FLimits(limits), FAccepted(std::chrono::steady_clock::now()), FRequestStart(FAccepted),
      FDeadline(FAccepted + std::min(limits.HeaderTimeout, limits.RequestTimeout)) {}

void TConnectionStream::BeginRequest(std::size_t maxBytes) {
  FRequestStart = std::chrono::steady_clock::now();
  const auto headerStart = FFirstRequest ? FAccepted : FRequestStart;
  FFirstRequest = false;
  // Takes the earlier of the header and whole-request limits. With HeaderTimeout 5 s and
  // RequestTimeout 30 s, a later request must finish its headers within 5 s of BeginRequest.
  FDeadline = std::min(headerStart + FLimits.HeaderTimeout, FRequestStart + FLimits.RequestTimeout);
  FBudget = maxBytes;
}

void TConnectionStream::HeaderComplete() { FDeadline = FRequestStart + FLimits.RequestTimeout; }

bool TConnectionStream::WaitForRequest(std::chrono::milliseconds timeout) {
  if (FBufferPos < FBufferEnd) return true;
  if (FFirstRequest) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(FAccepted + FLimits.HeaderTimeout -
                                                                            std::chrono::steady_clock::now());
    // The remaining header time is clamped to between zero and timeout, so a first request already
    // past its header limit does not wait.
    timeout = std::clamp(left, std::chrono::milliseconds(0), timeout);
  }
  return WaitFor(FSock, POLLIN, static_cast<int>(timeout.count())) > 0;
}

int TConnectionStream::ReadWaitMs() const {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(FDeadline - std::chrono::steady_clock::now());
  // A deadline that has already passed gives 0, which is_readable treats as not readable.
  return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, FLimits.ReadTimeout.count()));
}

bool TConnectionStream::is_readable() const {
  if (FBufferPos < FBufferEnd) return true;
  const int wait = ReadWaitMs();
  return wait > 0 && WaitFor(FSock, POLLIN, wait) > 0;
}

bool TConnectionStream::is_writable() const {
  return WaitFor(FSock, POLLOUT, static_cast<int>(FLimits.WriteTimeout.count())) > 0;
}

ssize_t TConnectionStream::read(char* ptr, size_t size) {
  if (size == 0) return 0;
  // A spent budget fails the read and marks the connection to end, so an oversized request is not
  // read further.
  if (FBudget == 0) {
    FFailed = true;
    return -1;
  }
  size = std::min(size, FBudget);
  if (FBufferPos == FBufferEnd) {
    ssize_t n;
    do {
      if (!is_readable()) {
        FFailed = true;
        return -1;
      }
      // Fills the whole buffer rather than just size, so bytes beyond this request stay buffered
      // for the next one; the budget counts only bytes handed out.
      n = ::recv(FSock, FBuffer.data(), FBuffer.size(), MSG_DONTWAIT);
    } while (n < 0 && (errno == EINTR || errno == EAGAIN));
    if (n < 0) FFailed = true;
    // Zero means the peer closed the connection.
    if (n <= 0) return n < 0 ? -1 : 0;
    FBufferPos = 0;
    FBufferEnd = static_cast<std::size_t>(n);
  }
  const std::size_t count = std::min(size, FBufferEnd - FBufferPos);
  std::memcpy(ptr, FBuffer.data() + FBufferPos, count);
  FBufferPos += count;
  FBudget -= count;
  return static_cast<ssize_t>(count);
}

ssize_t TConnectionStream::write(const char* ptr, size_t size) {
  ssize_t n;
  do {
    // Each attempt polls up to WriteTimeout; a partial send is returned as it is.
    if (!is_writable()) return -1;
    n = ::send(FSock, ptr, size, MSG_NOSIGNAL | MSG_DONTWAIT);
  } while (n < 0 && (errno == EINTR || errno == EAGAIN));
  return n;
}

void TConnectionStream::get_remote_ip_and_port(std::string& ip, int& port) const {
  sockaddr_storage addr{};
  socklen_t length = sizeof addr;
  if (::getpeername(FSock, reinterpret_cast<sockaddr*>(&addr), &length) == 0) AddressText(addr, length, ip, port);
}

void TConnectionStream::get_local_ip_and_port(std::string& ip, int& port) const {
  sockaddr_storage addr{};
  socklen_t length = sizeof addr;
  if (::getsockname(FSock, reinterpret_cast<sockaddr*>(&addr), &length) == 0) AddressText(addr, length, ip, port);
}

} // namespace Core
