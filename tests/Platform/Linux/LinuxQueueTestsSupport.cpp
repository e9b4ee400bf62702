/*
 * Test helpers that run a small divert engine and TCP/UDP traffic ends inside network namespaces.
 * TMiniEngine opens a receive handle and a send handle in the namespace. Its receiver thread
 * parses each received batch and records a TSeen for every packet. It then passes, delays,
 * releases or keeps each non-sniffed copy according to the policy. Its reinjector thread sends due
 * packets back through the send handle. The two threads share FSeen, FWaiting, FKept and FStopping
 * under FLock, and FChanged wakes the reinjector and WaitForSeen. TUdpEnd and TcpExchange create
 * their sockets through SocketIn, and Capture runs a shell command inside a namespace.
 */
#include "Platform/Linux/LinuxQueueTestsSupport.h"

#include "Support/NetNamespace.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace QueueTests {

using namespace Platform::Divert;

namespace {

sockaddr_storage MakeAddr(const std::string& addr, std::uint16_t port, socklen_t& length) {
  sockaddr_storage storage{};
  if (addr.find(':') != std::string::npos) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(port);
    inet_pton(AF_INET6, addr.c_str(), &in6->sin6_addr);
    length = sizeof(sockaddr_in6);
  } else {
    auto* in4 = reinterpret_cast<sockaddr_in*>(&storage);
    in4->sin_family = AF_INET;
    in4->sin_port = htons(port);
    inet_pton(AF_INET, addr.c_str(), &in4->sin_addr);
    length = sizeof(sockaddr_in);
  }
  return storage;
}

// A socket made inside ns (sockets stay in the namespace they were made in).
int SocketIn(const std::string& ns, int family, int type) {
  TestSupport::TNetNamespaceScope scope(ns);
  return socket(family, type | SOCK_CLOEXEC, 0);
}

// Reads back the port the socket is bound to, in host order, so binding to port 0 still yields a
// usable port number.
std::uint16_t PortOf(int fd) {
  sockaddr_storage storage{};
  socklen_t length = sizeof storage;
  getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length);
  return storage.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port)
                                       : ntohs(reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
}

// Returns false when the packet does not parse, and seen is then left untouched. LocalPort is the
// source port of outbound packets and the destination port of inbound ones. For example, outbound
// UDP 40000→9000 gives 40000. Packets that are neither TCP nor UDP get port 0.
bool ParseSeen(const std::uint8_t* packet, UINT length, const WINDIVERT_ADDRESS& addr, TSeen& seen) {
  PWINDIVERT_IPHDR ip = nullptr;
  PWINDIVERT_IPV6HDR ipv6 = nullptr;
  UINT8 protocol = 0;
  PWINDIVERT_TCPHDR tcp = nullptr;
  PWINDIVERT_UDPHDR udp = nullptr;
  if (!WinDivertHelperParsePacket(packet, length, &ip, &ipv6, &protocol, nullptr, nullptr, &tcp, &udp, nullptr,
                                  nullptr, nullptr, nullptr))
    return false;
  seen.Outbound = addr.Outbound;
  seen.IPv6 = ipv6 != nullptr;
  seen.Protocol = protocol;
  seen.Reference = addr.Reserved2;
  seen.Length = length;
  seen.Sniffed = addr.Sniffed;
  std::uint16_t src = 0, dst = 0;
  if (tcp) {
    src = tcp->SrcPort;
    dst = tcp->DstPort;
  } else if (udp) {
    src = udp->SrcPort;
    dst = udp->DstPort;
  }
  seen.LocalPort = ntohs(addr.Outbound ? src : dst);
  return true;
}

} // namespace

// ---------------------------------------------------------------------------------------

TMiniEngine::TMiniEngine(const std::string& ns, TPolicy policy, std::chrono::milliseconds delay,
                         const std::string& filter)
    : FPolicy(std::move(policy)), FDelay(delay) {
  // The scope must be alive while both handles are opened, so that they belong to namespace ns.
  TestSupport::TNetNamespaceScope scope(ns);
  // The receive handle has priority 0 and its filter is prefixed with "!impostor". The send handle
  // below has priority -1 and uses the bare filter.
  FRecv = WinDivertOpen(("!impostor && " + filter).c_str(), WINDIVERT_LAYER_NETWORK, 0,
                        WINDIVERT_FLAG_RECV_ONLY | WINDIVERT_FLAG_NO_INSTALL);
  if (FRecv == INVALID_HANDLE_VALUE) RaiseLastDivertError("WinDivertOpen (receive)");
  FSend = WinDivertOpen(filter.c_str(), WINDIVERT_LAYER_NETWORK, -1,
                        WINDIVERT_FLAG_SEND_ONLY | WINDIVERT_FLAG_NO_INSTALL);
  if (FSend == INVALID_HANDLE_VALUE) {
    // A throwing constructor runs no destructor, so the receive handle has to be closed here.
    WinDivertClose(FRecv);
    RaiseLastDivertError("WinDivertOpen (send)");
  }
  // The threads start only after both handles are valid, because both loops use them.
  FReceiver = std::thread([this] { ReceiveLoop(); });
  FReinjector = std::thread([this] { ReinjectLoop(); });
}

TMiniEngine::~TMiniEngine() { Stop(); }

// The order matters. The receive shutdown lets ReceiveLoop drain and then end with ERROR_NO_DATA.
// Only after it is joined can FStopping tell the reinjector that no more packets will arrive. It
// then flushes FWaiting regardless of due times, while FKept is never sent. The handles are closed
// last, once no thread uses them.
void TMiniEngine::Stop() {
  if (FStopped) return;
  FStopped = true;
  WinDivertShutdown(FRecv, WINDIVERT_SHUTDOWN_RECV);
  FReceiver.join();
  {
    std::lock_guard lock(FLock);
    FStopping = true;
  }
  FChanged.notify_all();
  FReinjector.join();
  WinDivertClose(FRecv);
  WinDivertClose(FSend);
}

bool TMiniEngine::Divert(const std::vector<std::uint32_t>* processIds, std::string* error, std::uint8_t directions) {
  static const UINT32 none = 0;
  // A null list passes null with count 0, meaning everything. An empty list passes a pointer to a
  // zero value with count 0, because an empty vector's data() may be null.
  const UINT32* ids = processIds == nullptr ? nullptr : processIds->empty() ? &none : processIds->data();
  // There is one direction byte per process. For example, two ids with WINDIVERT_DIVERT_BOTH give
  // {BOTH, BOTH}.
  const std::vector<UINT8> each(processIds == nullptr ? 0 : processIds->size(), directions);
  const bool ok = WinDivertHelperDivertProcessesEx(FSend, ids, each.data(),
                                                   processIds == nullptr ? 0 : static_cast<UINT>(processIds->size()));
  if (!ok && error) *error = GetLastErrorText();
  return ok;
}

std::vector<TSeen> TMiniEngine::Seen() const {
  std::lock_guard lock(FLock);
  return FSeen;
}

std::size_t TMiniEngine::SeenCount() const {
  std::lock_guard lock(FLock);
  return FSeen.size();
}

// The condition is checked under FLock on each notify from ReceiveLoop. The result is false if it
// still fails when the timeout expires.
bool TMiniEngine::WaitForSeen(const std::function<bool(const std::vector<TSeen>&)>& condition,
                              std::chrono::milliseconds timeout) const {
  std::unique_lock lock(FLock);
  return FChanged.wait_for(lock, timeout, [&] { return condition(FSeen); });
}

void TMiniEngine::ReceiveLoop() {
  std::vector<std::uint8_t> buffer(381'000);
  std::vector<WINDIVERT_ADDRESS> addrs(254);
  for (;;) {
    UINT recvLen = 0;
    UINT addrLen = static_cast<UINT>(addrs.size() * sizeof(WINDIVERT_ADDRESS));
    if (!WinDivertRecvEx(FRecv, buffer.data(), static_cast<UINT>(buffer.size()), &recvLen, 0, addrs.data(), &addrLen,
                         nullptr)) {
      // ERROR_NO_DATA (after a shutdown, once drained) and ERROR_OPERATION_ABORTED (on close) end
      // the loop. Any other error is kept in FRecvError and the receive is retried.
      FRecvError = GetLastError();
      if (FRecvError == ERROR_NO_DATA || FRecvError == ERROR_OPERATION_ABORTED) return;
      continue;
    }
    // Each packet in the buffer has one address record.
    const UINT records = addrLen / static_cast<UINT>(sizeof(WINDIVERT_ADDRESS));
    const std::uint8_t* packet = buffer.data();
    UINT remaining = recvLen;
    const auto now = std::chrono::steady_clock::now();
    // The lock is held for the whole batch, so waiters see whole batches.
    std::lock_guard lock(FLock);
    for (UINT i = 0; i < records && remaining > 0; ++i) {
      void* next = nullptr;
      UINT nextLen = 0;
      // Parsing is used only to find where the next packet starts. With remaining 1500 and nextLen
      // 1100, this packet is 400 bytes long.
      if (!WinDivertHelperParsePacket(packet, remaining, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                      nullptr, nullptr, &next, &nextLen))
        break;
      const UINT length = remaining - nextLen;
      TSeen seen;
      ParseSeen(packet, length, addrs[i], seen);
      FSeen.push_back(seen);
      const std::uint8_t* start = packet;
      packet = static_cast<const std::uint8_t*>(next);
      remaining = nextLen;
      if (seen.Sniffed) continue; // a copy: the packet went on by itself
      // Without a policy, every packet passes.
      const TAction action = FPolicy ? FPolicy(seen) : TAction::Pass;
      // Only Delay pushes the due time forward by FDelay. FDelay is the same for every packet, so
      // FWaiting stays in due order.
      TWaiting waiting{std::vector<std::uint8_t>(start, start + length), addrs[i],
                       action == TAction::Delay ? now + FDelay : now};
      // A released packet is neither queued nor sent. A kept one stays in FKept until the engine
      // is destroyed.
      if (action == TAction::Release) WinDivertHelperReleasePacket(&addrs[i]);
      else if (action == TAction::Keep) FKept.push_back(std::move(waiting));
      else FWaiting.push_back(std::move(waiting));
    }
    // One notify per batch wakes both the reinjector and WaitForSeen.
    FChanged.notify_all();
  }
}

// The lock is held except while sending, so the receiver is not blocked by WinDivertSendEx.
// FStopping is read once per pass. The loop returns only when stopping and nothing is left to
// send.
void TMiniEngine::ReinjectLoop() {
  std::unique_lock lock(FLock);
  for (;;) {
    const bool stopping = FStopping;
    std::vector<TWaiting> batch;
    const auto now = std::chrono::steady_clock::now();
    // Due packets in arrival order (delays are equal, so the queue is in due order too).
    while (!FWaiting.empty() && (stopping || FWaiting.front().Due <= now) && batch.size() < 254) {
      batch.push_back(std::move(FWaiting.front()));
      FWaiting.pop_front();
    }
    if (!batch.empty()) {
      lock.unlock();
      SendBatch(batch);
      lock.lock();
      continue;
    }
    if (stopping) return;
    // With an empty queue it waits for a notify. Otherwise it waits until the front packet is due,
    // or until a notify arrives.
    if (FWaiting.empty())
      FChanged.wait(lock);
    else
      FChanged.wait_until(lock, FWaiting.front().Due);
  }
}

// Packets are concatenated in order, each with its own address. A failed send is only counted in
// FSendErrors, and the batch is dropped.
void TMiniEngine::SendBatch(std::vector<TWaiting>& batch) {
  std::vector<std::uint8_t> data;
  std::vector<WINDIVERT_ADDRESS> addrs;
  for (const TWaiting& waiting : batch) {
    data.insert(data.end(), waiting.Data.begin(), waiting.Data.end());
    addrs.push_back(waiting.Addr);
  }
  UINT sent = 0;
  if (!WinDivertSendEx(FSend, data.data(), static_cast<UINT>(data.size()), &sent, 0, addrs.data(),
                       static_cast<UINT>(addrs.size() * sizeof(WINDIVERT_ADDRESS)), nullptr))
    ++FSendErrors;
}

// ---------------------------------------------------------------------------------------

TUdpEnd::TUdpEnd(const std::string& ns, const std::string& addr, std::uint16_t port) {
  FIPv6 = addr.find(':') != std::string::npos;
  FFd = SocketIn(ns, FIPv6 ? AF_INET6 : AF_INET, SOCK_DGRAM);
  if (FFd < 0) throw std::runtime_error("UDP socket");
  socklen_t length = 0;
  const sockaddr_storage local = MakeAddr(addr, port, length);
  // The bind error carries the address and the errno text.
  if (bind(FFd, reinterpret_cast<const sockaddr*>(&local), length) != 0)
    throw std::runtime_error("UDP bind to " + addr + ": " + std::strerror(errno));
  // Port 0 asks the kernel for a port, so the actual port is read back here.
  FPort = PortOf(FFd);
}

TUdpEnd::~TUdpEnd() {
  // FStop is set before the join, so the echo thread stops within one 50 ms poll. The descriptor
  // is closed only after that thread ends.
  FStop = true;
  if (FEcho.joinable()) FEcho.join();
  close(FFd);
}

void TUdpEnd::SendTo(const std::string& addr, std::uint16_t port, const std::string& data) {
  socklen_t length = 0;
  const sockaddr_storage to = MakeAddr(addr, port, length);
  sendto(FFd, data.data(), data.size(), 0, reinterpret_cast<const sockaddr*>(&to), length);
}

bool TUdpEnd::Receive(std::string& data, std::chrono::milliseconds timeout) {
  pollfd wait{FFd, POLLIN, 0};
  // A timeout (0) or a poll error (negative) both return false.
  if (poll(&wait, 1, static_cast<int>(timeout.count())) <= 0) return false;
  char buffer[65536];
  const ssize_t n = recv(FFd, buffer, sizeof buffer, 0);
  if (n < 0) return false;
  data.assign(buffer, static_cast<std::size_t>(n));
  return true;
}

// The thread polls in 50 ms steps so it notices FStop, and sends each datagram back to the address
// it came from.
void TUdpEnd::StartEcho() {
  FEcho = std::thread([this] {
    char buffer[65536];
    while (!FStop) {
      pollfd wait{FFd, POLLIN, 0};
      if (poll(&wait, 1, 50) <= 0) continue;
      sockaddr_storage from{};
      socklen_t length = sizeof from;
      const ssize_t n = recvfrom(FFd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
      if (n >= 0) sendto(FFd, buffer, static_cast<std::size_t>(n), 0, reinterpret_cast<sockaddr*>(&from), length);
    }
  });
}

// ---------------------------------------------------------------------------------------

TTcpResult TcpExchange(const std::string& nsClient, const std::string& nsServer, const std::string& server,
                       std::size_t up, std::size_t down, std::chrono::milliseconds timeout) {
  // Both counts stay -1 unless their side completes. The listener binds port 0 in nsServer, and
  // the client connects to the resulting port from nsClient.
  TTcpResult result;
  const bool ipv6 = server.find(':') != std::string::npos;
  const int listener = SocketIn(nsServer, ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM);
  socklen_t length = 0;
  const sockaddr_storage local = MakeAddr(server, 0, length);
  if (listener < 0 || bind(listener, reinterpret_cast<const sockaddr*>(&local), length) != 0 ||
      listen(listener, 4) != 0) {
    if (listener >= 0) close(listener);
    return result;
  }
  const std::uint16_t port = PortOf(listener);
  const int timeoutMs = static_cast<int>(timeout.count());
  // Reads until the peer closes and returns the byte total. It returns -1 on a poll timeout, a
  // poll error or a recv error. The timeout applies to each wait, not to the whole read.
  auto readAll = [timeoutMs](int fd) -> long long {
    long long total = 0;
    char buffer[65536];
    for (;;) {
      pollfd wait{fd, POLLIN, 0};
      if (poll(&wait, 1, timeoutMs) <= 0) return -1;
      const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n < 0) return -1;
      if (n == 0) return total;
      total += n;
    }
  };
  // Sends blocks of up to 64 KiB of 'q'. MSG_NOSIGNAL turns a closed peer into a failed send
  // instead of SIGPIPE. A count of 0 succeeds at once.
  auto writeAll = [](int fd, std::size_t count) {
    std::vector<char> block(65536, 'q');
    while (count > 0) {
      const ssize_t n = send(fd, block.data(), std::min(count, block.size()), MSG_NOSIGNAL);
      if (n <= 0) return false;
      count -= static_cast<std::size_t>(n);
    }
    return true;
  };

  // The thread captures locals and result by reference, and it is joined before they go out of
  // scope.
  std::thread serverThread([&] {
    pollfd wait{listener, POLLIN, 0};
    if (poll(&wait, 1, timeoutMs) <= 0) return;
    const int fd = accept(listener, nullptr, nullptr);
    if (fd < 0) return;
    result.Up = readAll(fd);
    writeAll(fd, down);
    close(fd);
  });
  const int client = SocketIn(nsClient, ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM);
  const sockaddr_storage remote = MakeAddr(server, port, length);
  // Only whole seconds are used: 20000 ms gives 20 s, and a timeout under 1000 ms gives 0, which
  // SO_SNDTIMEO treats as no limit.
  const timeval sendTimeout{static_cast<time_t>(timeoutMs / 1000), 0};
  if (client >= 0) setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof sendTimeout);
  if (client >= 0 && connect(client, reinterpret_cast<const sockaddr*>(&remote), length) == 0) {
    if (writeAll(client, up)) {
      // The half-close is what ends the server's readAll. The client then reads until the server
      // closes.
      shutdown(client, SHUT_WR);
      result.Down = readAll(client);
    }
  }
  if (client >= 0) close(client);
  serverThread.join();
  close(listener);
  return result;
}

std::string Capture(const std::string& ns, const std::string& commandLine) {
  // Standard error is merged into the captured output.
  const std::string full = "ip netns exec " + ns + " sh -c '" + commandLine + "' 2>&1";
  // pclose runs when pipe goes out of scope. If popen fails, the result is an empty string.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(full.c_str(), "r"), pclose);
  std::string output;
  char buffer[4096];
  while (pipe && fgets(buffer, sizeof buffer, pipe.get())) output += buffer;
  return output;
}

} // namespace QueueTests
