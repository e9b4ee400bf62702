/*
 * Helpers for the flow tests: they turn received WinDivert addresses into printable TSeenFlow
 * records, gather them on a background thread, and run servers and clients as forked children
 * inside a named network namespace. TChild works with two pipes: the constructor blocks on the
 * ready pipe until the child signals or exits, and the child blocks in WaitForGo on the go pipe,
 * whose read end it reaches through gGoPipe, until the parent calls Go or closes its end. Clients
 * report the step that failed as a small exit code, which Wait returns. ServeTcp answers a line
 * with a decimal byte count by sending that many bytes, and ServeUdpEcho sends each datagram back.
 */
#include "Platform/Linux/LinuxFlowTestsSupport.h"

#include "Support/NetNamespace.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <cstring>
#include <sstream>
#include <stdexcept>

namespace FlowTests {

using namespace Platform::Divert;

namespace {

std::string WordsToText(const UINT32 words[4], bool ipv6) {
  char text[INET6_ADDRSTRLEN] = {};
  if (!ipv6) {
    const std::uint32_t addr = htonl(words[0]);
    inet_ntop(AF_INET, &addr, text, sizeof(text));
  } else {
    std::uint8_t bytes[16];
    for (int i = 0; i < 4; ++i) {
      const std::uint32_t word = htonl(words[3 - i]);
      std::memcpy(bytes + 4 * i, &word, 4);
    }
    inet_ntop(AF_INET6, bytes, text, sizeof(text));
  }
  return text;
}

// A socket address for text (IPv4 or IPv6) and port.
socklen_t MakeAddress(const std::string& address, std::uint16_t port, sockaddr_storage& out) {
  out = {};
  if (address.find(':') == std::string::npos) {
    auto& sin = reinterpret_cast<sockaddr_in&>(out);
    sin.sin_family = AF_INET;
    sin.sin_port = htons(port);
    inet_pton(AF_INET, address.c_str(), &sin.sin_addr);
    return sizeof(sin);
  }
  auto& sin6 = reinterpret_cast<sockaddr_in6&>(out);
  sin6.sin6_family = AF_INET6;
  sin6.sin6_port = htons(port);
  inet_pton(AF_INET6, address.c_str(), &sin6.sin6_addr);
  return sizeof(sin6);
}

// With IPV6_V6ONLY off, one wildcard-bound socket also accepts IPv4 traffic as mapped addresses,
// so a single server covers both families. Returns -1 if bind fails.
int DualStackSocket(int type, std::uint16_t port) {
  const int fd = socket(AF_INET6, type, 0);
  const int off = 0;
  const int on = 1;
  setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof(off));
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  sockaddr_in6 any{};
  any.sin6_family = AF_INET6;
  any.sin6_port = htons(port);
  if (bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof(any)) != 0) return -1;
  return fd;
}

// Loops until every byte is written; a write that returns 0 or an error makes it return false.
bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t sent = write(fd, data, size);
    if (sent <= 0) return false;
    data += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return true;
}

// The inode of the calling thread's network namespace, read through thread-self because
// TNetNamespaceScope switches the namespace of the calling thread.
ino_t NetnsInode() {
  struct stat info {};
  stat("/proc/thread-self/ns/net", &info);
  return info.st_ino;
}

// The read end of the go pipe in a child (-1 in the parent).
int gGoPipe = -1;

} // namespace

// Arrived is stamped here, on the collector thread right after the receive, so it measures when
// the test saw the event.
TSeenFlow ToSeen(const WINDIVERT_ADDRESS& addr) {
  TSeenFlow seen;
  seen.Event = addr.Event;
  seen.Pid = addr.Flow.ProcessId;
  seen.Outbound = addr.Outbound != 0;
  seen.IPv6 = addr.IPv6 != 0;
  seen.Loopback = addr.Loopback != 0;
  seen.Local = WordsToText(addr.Flow.DataTuple.LocalAddr, seen.IPv6);
  seen.Remote = WordsToText(addr.Flow.DataTuple.RemoteAddr, seen.IPv6);
  seen.LocalPort = addr.Flow.DataTuple.LocalPort;
  seen.RemotePort = addr.Flow.DataTuple.RemotePort;
  seen.Protocol = addr.Flow.DataTuple.Protocol;
  seen.EndpointId = addr.Flow.EndpointId;
  seen.Arrived = std::chrono::steady_clock::now();
  return seen;
}

// Event 1 prints as EST and 2 as DEL; protocol 6 prints as tcp and any other protocol as udp.
std::string Describe(const std::vector<TSeenFlow>& flows) {
  std::ostringstream text;
  for (const TSeenFlow& f : flows)
    text << (f.Event == 1 ? "EST " : f.Event == 2 ? "DEL " : "??? ") << (f.Protocol == 6 ? "tcp " : "udp ") << f.Local
         << ":" << f.LocalPort << (f.Outbound ? " -> " : " <- ") << f.Remote << ":" << f.RemotePort << " pid " << f.Pid
         << (f.Loopback ? " loopback" : "") << "\n";
  return text.str();
}

// The reader thread starts at once and runs until a receive fails.
TFlowCollector::TFlowCollector(HANDLE handle) : FHandle(handle), FThread([this] { Run(); }) {}

// Shutting down the receive side makes the blocked receive fail, so Run returns and the join
// completes.
TFlowCollector::~TFlowCollector() {
  WinDivertShutdown(FHandle, WINDIVERT_SHUTDOWN_RECV);
  FThread.join();
}

void TFlowCollector::Run() {
  std::vector<WINDIVERT_ADDRESS> records(254);
  for (;;) {
    // addrLen is reset on each pass because the receive overwrites it with the number of bytes it
    // filled; that figure divided by the record size gives the count of records.
    UINT addrLen = static_cast<UINT>(records.size() * sizeof(WINDIVERT_ADDRESS));
    if (!WinDivertRecvEx(FHandle, nullptr, 0, nullptr, 0, records.data(), &addrLen, nullptr)) {
      // The error is stored and FDone set under the lock, and waiters are woken so that WaitFor
      // can re-evaluate its predicate.
      std::lock_guard lock(FLock);
      FError = GetLastError();
      FDone = true;
      FChanged.notify_all();
      return;
    }
    std::lock_guard lock(FLock);
    for (UINT i = 0; i < addrLen / sizeof(WINDIVERT_ADDRESS); ++i) FFlows.push_back(ToSeen(records[i]));
    FChanged.notify_all();
  }
}

// The predicate is checked under the lock before any wait and again after each notify; on timeout
// it returns false if the predicate still fails.
bool TFlowCollector::WaitFor(const TPredicate& predicate, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(FLock);
  return FChanged.wait_for(lock, timeout, [&] { return predicate(FFlows); });
}

std::vector<TSeenFlow> TFlowCollector::Flows() const {
  std::lock_guard lock(FLock);
  return FFlows;
}

// Returns 0 while the reader thread is still running.
std::uint32_t TFlowCollector::LastError() const {
  std::lock_guard lock(FLock);
  return FDone ? FError : 0;
}

// Keeps the input order, so the callers' "first event" checks still hold on the result.
std::vector<TSeenFlow> Select(const std::vector<TSeenFlow>& flows, std::uint32_t event,
                              const std::function<bool(const TSeenFlow&)>& predicate) {
  std::vector<TSeenFlow> selected;
  for (const TSeenFlow& flow : flows)
    if (flow.Event == event && predicate(flow)) selected.push_back(flow);
  return selected;
}

TChild::TChild(const std::string& ns, const TBody& body) {
  int ready[2];
  int go[2];
  if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(go, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  // The namespace inode is recorded before entering the scope, so the child can check it really
  // left the test's namespace.
  const ino_t own = NetnsInode();
  {
    // The child must run its body inside the scope: leaving the scope in the child would
    // take it back to the test's own namespace.
    TestSupport::TNetNamespaceScope scope(ns);
    // The fork happens inside the scope, so the child starts in namespace ns.
    FPid = fork();
    if (FPid == 0) {
      // Never let test traffic out into the machine's own network.
      if (NetnsInode() == own) _exit(99);
      close(ready[0]);
      close(go[1]);
      gGoPipe = go[0];
      const int readyFd = ready[1];
      const int status = body([readyFd] {
        const char byte = 1;
        (void)!write(readyFd, &byte, 1);
      });
      // _exit ends the child without running the parent's atexit handlers or static destructors.
      _exit(status);
    }
  }
  // The scope has ended by now, so the parent is back in its own namespace before it throws.
  if (FPid < 0) throw std::runtime_error("fork failed");
  close(ready[1]);
  close(go[0]);
  FGo = go[1];
  char byte;
  // Returns with the byte, or at EOF when the child ended without calling ready.
  while (read(ready[0], &byte, 1) < 0 && errno == EINTR) {
  }
  close(ready[0]);
}

// Closing FGo gives a waiting child EOF, so WaitForGo returns; a child that was never reaped is
// then killed and reaped here.
TChild::~TChild() {
  if (FGo >= 0) close(FGo);
  if (!FReaped && FPid > 0) {
    kill(FPid, SIGKILL);
    waitpid(FPid, nullptr, 0);
  }
}

// Polls every 2 ms. It returns the exit status, or 128 plus the signal number, or -1 on timeout,
// in which case the child stays unreaped for the destructor to kill.
int TChild::Wait(std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    const pid_t got = waitpid(FPid, &status, WNOHANG);
    if (got == FPid) {
      FReaped = true;
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (std::chrono::steady_clock::now() > end) return -1;
    std::this_thread::sleep_for(2ms);
  }
}

void TChild::Go() {
  const char byte = 1;
  (void)!write(FGo, &byte, 1);
}

// Returns on the byte or at EOF, when the parent closes its end.
void WaitForGo() {
  char byte;
  while (read(gGoPipe, &byte, 1) < 0 && errno == EINTR) {
  }
}

// Protocol: the client sends a decimal count followed by a newline, e.g. "2000\n", and receives
// that many bytes before the server closes the connection. Ignoring SIGCHLD lets the kernel reap
// the per-connection processes.
int ServeTcp(std::uint16_t port, const std::function<void()>& ready) {
  signal(SIGCHLD, SIG_IGN); // no zombies of the per-connection processes
  const int listener = DualStackSocket(SOCK_STREAM, port);
  if (listener < 0 || listen(listener, 128) != 0) return 2;
  ready();
  for (;;) {
    const int fd = accept(listener, nullptr, nullptr);
    if (fd < 0) continue;
    if (fork() == 0) {
      close(listener);
      char request[32] = {};
      std::size_t got = 0;
      // Reads until a newline arrives or 31 bytes are buffered; strtoull then stops at the first
      // character that is not a digit.
      while (got < sizeof(request) - 1 && std::memchr(request, '\n', got) == nullptr) {
        const ssize_t n = read(fd, request + got, sizeof(request) - 1 - got);
        if (n <= 0) _exit(3);
        got += static_cast<std::size_t>(n);
      }
      std::size_t left = std::strtoull(request, nullptr, 10);
      // A static buffer, so it is zero-filled, and only its length matters.
      static char chunk[65536];
      while (left > 0) {
        const std::size_t part = std::min(left, sizeof(chunk));
        if (!WriteAll(fd, chunk, part)) _exit(4);
        left -= part;
      }
      close(fd);
      _exit(0);
    }
    // The listening parent closes its copy, so the connection ends when the per-connection child
    // closes its own.
    close(fd);
  }
}

int ServeUdpEcho(const std::vector<std::uint16_t>& ports, const std::function<void()>& ready) {
  std::vector<pollfd> fds;
  for (const std::uint16_t port : ports) {
    const int fd = DualStackSocket(SOCK_DGRAM, port);
    if (fd < 0) return 2;
    fds.push_back({fd, POLLIN, 0});
  }
  ready();
  char buffer[2048];
  for (;;) {
    // Waits without a timeout; a failed poll is simply retried.
    if (poll(fds.data(), fds.size(), -1) <= 0) continue;
    for (const pollfd& p : fds) {
      if (!(p.revents & POLLIN)) continue;
      sockaddr_storage peer{};
      socklen_t peerLength = sizeof(peer);
      const ssize_t n = recvfrom(p.fd, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&peer), &peerLength);
      if (n > 0) sendto(p.fd, buffer, static_cast<std::size_t>(n), 0, reinterpret_cast<sockaddr*>(&peer), peerLength);
    }
  }
}

namespace {

// Uses fd when it is 0 or more, otherwise creates a socket of the address's family. Returns -1 if
// either step fails.
int ConnectTcp(const std::string& address, std::uint16_t port, int fd) {
  sockaddr_storage remote;
  const socklen_t length = MakeAddress(address, port, remote);
  if (fd < 0) fd = socket(remote.ss_family, SOCK_STREAM, 0);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&remote), length) != 0) return -1;
  return fd;
}

} // namespace

// Exit codes: 10 connect, 11 request, 12 read error, 13 byte count differs. The loop reads until
// the server closes. With hold, ready is signalled after the download and the socket is kept open
// until Go.
int TcpDownload(const std::string& address, std::uint16_t port, std::size_t bytes, int fd,
                const std::function<void()>* hold) {
  fd = ConnectTcp(address, port, fd);
  if (fd < 0) return 10;
  const std::string request = std::to_string(bytes) + "\n";
  if (!WriteAll(fd, request.data(), request.size())) return 11;
  static char buffer[65536];
  std::size_t got = 0;
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof(buffer));
    if (n < 0) return 12;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (hold) {
    (*hold)();
    WaitForGo();
  }
  close(fd);
  return got == bytes ? 0 : 13;
}

// Keeps an open connection from ready until Go, so the test controls exactly when the close
// happens.
int TcpHold(const std::string& address, std::uint16_t port, const std::function<void()>& ready) {
  const int fd = ConnectTcp(address, port, -1);
  if (fd < 0) return 10;
  ready();
  WaitForGo();
  close(fd);
  return 0;
}

int UdpExchange(const std::string& address, std::uint16_t port, bool connected, const std::function<void()>* hold) {
  sockaddr_storage remote;
  const socklen_t length = MakeAddress(address, port, remote);
  const int fd = socket(remote.ss_family, SOCK_DGRAM, 0);
  if (fd < 0) return 10;
  // The 2-second receive timeout makes a lost reply end with code 13 instead of blocking.
  const timeval timeout{2, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
  const char message[] = "ping";
  if (connected) {
    if (connect(fd, reinterpret_cast<sockaddr*>(&remote), length) != 0) return 11;
    if (send(fd, message, sizeof(message), 0) != sizeof(message)) return 12;
  } else if (sendto(fd, message, sizeof(message), 0, reinterpret_cast<sockaddr*>(&remote), length) != sizeof(message)) {
    return 12;
  }
  char answer[64];
  // sizeof(message) is 5: "ping" plus its terminating NUL, which the echo sends back.
  if (recv(fd, answer, sizeof(answer), 0) != sizeof(message)) return 13;
  if (hold) {
    (*hold)();
    WaitForGo();
  }
  close(fd);
  return 0;
}

// Exit codes: 11 send, 12 missing or short echo. The optional localPort receives the socket's
// bound port.
int UdpToPeers(const std::vector<std::pair<std::string, std::uint16_t>>& peers, std::uint16_t* localPort) {
  const int fd = socket(AF_INET6, SOCK_DGRAM, 0);
  const int off = 0;
  setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof(off));
  const timeval timeout{2, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
  for (const auto& [address, port] : peers) {
    sockaddr_storage remote;
    socklen_t length = MakeAddress(address, port, remote);
    if (remote.ss_family == AF_INET) {
      // The dual-stack socket reaches IPv4 peers through their mapped address.
      sockaddr_in6 mapped{};
      mapped.sin6_family = AF_INET6;
      mapped.sin6_port = htons(port);
      // Bytes 10 and 11 set to 0xff, followed by the four IPv4 bytes, form the ::ffff:a.b.c.d
      // mapped address.
      mapped.sin6_addr.s6_addr[10] = 0xff;
      mapped.sin6_addr.s6_addr[11] = 0xff;
      std::memcpy(&mapped.sin6_addr.s6_addr[12], &reinterpret_cast<sockaddr_in&>(remote).sin_addr, 4);
      std::memcpy(&remote, &mapped, sizeof(mapped));
      length = sizeof(mapped);
    }
    const char message[] = "ping";
    if (sendto(fd, message, sizeof(message), 0, reinterpret_cast<sockaddr*>(&remote), length) != sizeof(message))
      return 11;
    char answer[64];
    if (recv(fd, answer, sizeof(answer), 0) != sizeof(message)) return 12;
  }
  if (localPort) {
    sockaddr_in6 local{};
    socklen_t length = sizeof(local);
    getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
    *localPort = ntohs(local.sin6_port);
  }
  close(fd);
  return 0;
}

} // namespace FlowTests
