/*
 * Helpers for the sniff tests: socket traffic between network namespaces, a capture thread that
 * records every packet of each sniffed batch, kernel packet and byte counters read from iptables,
 * and a synthetic TLS ClientHello. TCapture opens a receive-only sniff handle when constructed;
 * Start runs Run on a thread that receives batches until a receive fails, which Finish (or the
 * destructor) causes by shutting the receive side before joining. Run hands each batch to
 * WalkBatch, which pairs the packets with their addresses as TSeenPacket records. TKernelCounters
 * adds counting rules for interface qa when constructed, so that Read can later sum them per chain
 * and protocol.
 */
#include "Platform/Linux/LinuxSniffTestsSupport.h"

#include "Support/NetNamespace.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <memory>
#include <sstream>
#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace SniffTests {

using namespace Platform::Divert;
using TestSupport::TNetNamespaceScope;

namespace {

std::string AddrText(const void* bytes, bool ipv6) {
  char text[INET6_ADDRSTRLEN] = {};
  inet_ntop(ipv6 ? AF_INET6 : AF_INET, bytes, text, sizeof text);
  return text;
}

// A socket closed when it goes.
struct TFd {
  // -1 means no descriptor. A negative fd throws with the errno text, so a failed socket or accept
  // becomes an exception; copying is deleted so each descriptor is closed once.
  int Fd = -1;
  explicit TFd(int fd) : Fd(fd) {
    if (fd < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  }
  ~TFd() {
    if (Fd >= 0) close(Fd);
  }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
};

// Length is the size of the sockaddr variant actually filled, as bind and connect need; Family
// stays AF_INET unless the text was IPv6.
struct TSockAddr {
  sockaddr_storage Storage{};
  socklen_t Length = 0;
  int Family = AF_INET;
};

TSockAddr MakeAddr(const std::string& text, std::uint16_t port) {
  TSockAddr result;
  if (text.find(':') != std::string::npos) {
    auto* a6 = reinterpret_cast<sockaddr_in6*>(&result.Storage);
    a6->sin6_family = AF_INET6;
    a6->sin6_port = htons(port);
    if (inet_pton(AF_INET6, text.c_str(), &a6->sin6_addr) != 1) throw std::runtime_error("bad address " + text);
    result.Length = sizeof(sockaddr_in6);
    result.Family = AF_INET6;
  } else {
    auto* a4 = reinterpret_cast<sockaddr_in*>(&result.Storage);
    a4->sin_family = AF_INET;
    a4->sin_port = htons(port);
    if (inet_pton(AF_INET, text.c_str(), &a4->sin_addr) != 1) throw std::runtime_error("bad address " + text);
    result.Length = sizeof(sockaddr_in);
  }
  return result;
}

// The wildcard address of a family, for a server's bind.
TSockAddr AnyAddr(int family, std::uint16_t port) { return MakeAddr(family == AF_INET6 ? "::" : "0.0.0.0", port); }

// Milliseconds split into seconds and microseconds: 20000 gives {20, 0}, 1500 gives {1, 500000}.
// Both directions get it, so a stalled send or receive returns an error instead of hanging the
// test.
void SetTimeout(int fd, int ms) {
  timeval tv{ms / 1000, (ms % 1000) * 1000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Zero means unpaced; otherwise SO_MAX_PACING_RATE caps the socket's send rate in bytes per
// second.
void SetPacing(int fd, std::uint64_t bytesPerSecond) {
  if (bytesPerSecond == 0) return;
  setsockopt(fd, SOL_SOCKET, SO_MAX_PACING_RATE, &bytesPerSecond, sizeof bytesPerSecond);
}

// Returns everything the shell command writes to standard output; the unique_ptr deleter runs
// pclose even if appending throws. The command's exit status is not looked at.
std::string Capture(const std::string& commandLine) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(commandLine.c_str(), "r"), pclose);
  if (!pipe) throw std::runtime_error("cannot run " + commandLine);
  std::string text;
  char chunk[4096];
  std::size_t got;
  while ((got = fread(chunk, 1, sizeof chunk, pipe.get())) > 0) text.append(chunk, got);
  return text;
}

// Output is discarded; a nonzero exit throws naming the namespace and command.
void MustRun(const std::string& ns, const std::string& commandLine) {
  if (TestSupport::TNetNamespacePair::Run(ns, commandLine + " >/dev/null 2>&1") != 0)
    throw std::runtime_error("failed in " + ns + ": " + commandLine);
}

} // namespace

// ---------------------------------------------------------------------------------------

bool WalkBatch(const std::uint8_t* buffer, unsigned recvLen, const WINDIVERT_ADDRESS* addrs, unsigned records,
               std::vector<TSeenPacket>& out) {
  // Each record consumes one packet: its extent is what the engine's parse moves past (remaining
  // minus nextLen). Returns false if the bytes run out before the records do, if a parse fails, or
  // if bytes are left after the last record; packets appended before a failure stay in out.
  const std::uint8_t* packet = buffer;
  UINT remaining = recvLen;
  for (unsigned index = 0; index < records; ++index) {
    if (packet == nullptr || remaining == 0) return false;
    PWINDIVERT_IPHDR ip = nullptr;
    PWINDIVERT_IPV6HDR ip6 = nullptr;
    UINT8 protocol = 0;
    PWINDIVERT_TCPHDR tcp = nullptr;
    PWINDIVERT_UDPHDR udp = nullptr;
    void* data = nullptr;
    UINT dataLen = 0;
    void* next = nullptr;
    UINT nextLen = 0;
    if (!WinDivertHelperParsePacket(packet, remaining, &ip, &ip6, &protocol, nullptr, nullptr, &tcp, &udp, &data,
                                    &dataLen, &next, &nextLen))
      return false;
    TSeenPacket seen;
    // Addresses are indexed alongside the packets, so the caller must supply at least records
    // entries.
    seen.Addr = addrs[index];
    seen.Outbound = addrs[index].Outbound;
    seen.IPv6 = addrs[index].IPv6;
    seen.IfIdx = addrs[index].Network.IfIdx;
    seen.Protocol = protocol;
    seen.Extent = remaining - nextLen;
    // A copy cut to its headers carries its packet's length.
    seen.Length = addrs[index].Sniffed && addrs[index].Reserved2 != 0 ? addrs[index].Reserved2 : seen.Extent;
    // Fixed offsets of the standard headers: IPv4 source at 12 and destination at 16, IPv6 source
    // at 8 and destination at 24.
    if (ip) {
      seen.Src = AddrText(packet + 12, false);
      seen.Dst = AddrText(packet + 16, false);
    } else {
      seen.Src = AddrText(packet + 8, true);
      seen.Dst = AddrText(packet + 24, true);
    }
    if (tcp) {
      seen.SrcPort = ntohs(tcp->SrcPort);
      seen.DstPort = ntohs(tcp->DstPort);
    } else if (udp) {
      seen.SrcPort = ntohs(udp->SrcPort);
      seen.DstPort = ntohs(udp->DstPort);
    }
    // Payload is kept only for outbound TCP to port 80 or 443, where a client's first bytes such
    // as a ClientHello can be inspected.
    if (tcp && seen.Outbound && (seen.DstPort == 80 || seen.DstPort == 443) && data != nullptr)
      seen.Payload.assign(static_cast<const std::uint8_t*>(data), static_cast<const std::uint8_t*>(data) + dataLen);
    out.push_back(std::move(seen));
    packet = static_cast<const std::uint8_t*>(next);
    remaining = nextLen;
  }
  return remaining == 0;
}

// Priority 0 with sniff, receive-only and no-install flags, plus any extraFlags the test adds; an
// open failure is reported through RaiseLastDivertError.
TCapture::TCapture(const std::string& filter, unsigned maxRecords, unsigned bufferSize, UINT64 extraFlags)
    : FMaxRecords(maxRecords), FBufferSize(bufferSize) {
  FHandle = WinDivertOpen(filter.c_str(), WINDIVERT_LAYER_NETWORK, 0,
                          WINDIVERT_FLAG_SNIFF | WINDIVERT_FLAG_RECV_ONLY | WINDIVERT_FLAG_NO_INSTALL | extraFlags);
  if (FHandle == INVALID_HANDLE_VALUE) RaiseLastDivertError("WinDivertOpen");
}

// The thread is ended before the handle is closed, so Run never receives on a closed handle and no
// joinable std::thread is destroyed.
TCapture::~TCapture() {
  if (FThread.joinable()) Finish();
  WinDivertClose(FHandle);
}

// Must be called at most once before Finish; assigning over a joinable std::thread terminates the
// process.
void TCapture::Start() { FThread = std::thread([this] { Run(); }); }

void TCapture::Finish() {
  // Run leaves its loop only when a receive fails, so the join depends on this shutdown ending the
  // blocked receive.
  WinDivertShutdown(FHandle, WINDIVERT_SHUTDOWN_RECV);
  if (FThread.joinable()) FThread.join();
}

// FPackets, FBatchSizes, FLastError and FWalkFailed are written only by this thread; read them
// after Finish has joined.
void TCapture::Run() {
  std::vector<std::uint8_t> buffer(FBufferSize);
  std::vector<WINDIVERT_ADDRESS> addrs(FMaxRecords);
  for (;;) {
    UINT recvLen = 0;
    // Reset each pass because the receive overwrites it with the bytes of addresses filled; three
    // addresses give records = 3.
    UINT addrLen = FMaxRecords * static_cast<UINT>(sizeof(WINDIVERT_ADDRESS));
    if (!WinDivertRecvEx(FHandle, buffer.data(), FBufferSize, &recvLen, 0, addrs.data(), &addrLen, nullptr)) {
      FLastError = GetLastError();
      return;
    }
    const unsigned records = addrLen / static_cast<UINT>(sizeof(WINDIVERT_ADDRESS));
    FBatchSizes.push_back(records);
    // A bad walk only sets the flag; receiving goes on.
    if (!WalkBatch(buffer.data(), recvLen, addrs.data(), records, FPackets)) FWalkFailed = true;
  }
}

// ---------------------------------------------------------------------------------------

TTcpResult TcpExchange(const std::string& nsClient, const std::string& nsServer, const std::string& server,
                       std::uint16_t port, std::uint64_t up, std::uint64_t down,
                       const std::vector<std::uint8_t>& firstBytes, std::uint64_t pacing) {
  // The server, in nsServer, reads until the client's end of stream, then sends down bytes; the
  // client, in nsClient, sends firstBytes and fills up to up bytes in total, half-closes, then
  // reads until the server closes. The result holds what each side received.
  const TSockAddr target = MakeAddr(server, port);
  std::promise<void> listening;
  // The lambda captures locals by reference; serverDone is awaited before returning, so they
  // outlive it.
  auto serverDone = std::async(std::launch::async, [&]() -> std::uint64_t {
    TNetNamespaceScope scope(nsServer);
    TFd listener(socket(target.Family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int one = 1;
    setsockopt(listener.Fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    const TSockAddr any = AnyAddr(target.Family, port);
    // A bind or listen failure travels through the promise and is rethrown by the main thread's
    // wait, so the client never connects to nothing.
    if (bind(listener.Fd, reinterpret_cast<const sockaddr*>(&any.Storage), any.Length) != 0 ||
        listen(listener.Fd, 4) != 0) {
      listening.set_exception(std::make_exception_ptr(std::runtime_error("server bind/listen failed")));
      return 0;
    }
    // Signalled only after listen, so the client's connect cannot run ahead of the server.
    listening.set_value();
    TFd conn(accept(listener.Fd, nullptr, nullptr));
    SetTimeout(conn.Fd, 20'000);
    SetPacing(conn.Fd, pacing);
    std::uint64_t received = 0;
    std::vector<std::uint8_t> chunk(256 * 1024);
    for (;;) {
      const ssize_t got = recv(conn.Fd, chunk.data(), chunk.size(), 0);
      // Ends at the client's end of stream, on error, or after the 20 s receive timeout.
      if (got <= 0) break;
      received += static_cast<std::uint64_t>(got);
    }
    std::uint64_t sent = 0;
    for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<std::uint8_t>(i);
    // Sends in pieces of at most 256 KiB filled with i mod 256, stopping early on a failed send.
    while (sent < down) {
      const ssize_t put = send(conn.Fd, chunk.data(), std::min<std::uint64_t>(chunk.size(), down - sent), MSG_NOSIGNAL);
      if (put <= 0) break;
      sent += static_cast<std::uint64_t>(put);
    }
    return received;
  });
  listening.get_future().get();

  TTcpResult result;
  {
    TNetNamespaceScope scope(nsClient);
    TFd fd(socket(target.Family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    SetTimeout(fd.Fd, 20'000);
    SetPacing(fd.Fd, pacing);
    if (connect(fd.Fd, reinterpret_cast<const sockaddr*>(&target.Storage), target.Length) != 0)
      throw std::runtime_error("connect to " + server + " failed: " + std::strerror(errno));
    std::uint64_t sent = 0;
    // The first bytes go in a single send and count towards up: with up of 1 MiB and 517 first
    // bytes, 1048576 - 517 more follow; if firstBytes already exceeds up, nothing more is sent.
    if (!firstBytes.empty()) {
      const ssize_t put = send(fd.Fd, firstBytes.data(), firstBytes.size(), MSG_NOSIGNAL);
      if (put != static_cast<ssize_t>(firstBytes.size())) throw std::runtime_error("first bytes not sent");
      sent = firstBytes.size();
    }
    std::vector<std::uint8_t> chunk(256 * 1024);
    for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<std::uint8_t>(i * 7);
    while (sent < up) {
      const ssize_t put = send(fd.Fd, chunk.data(), std::min<std::uint64_t>(chunk.size(), up - sent), MSG_NOSIGNAL);
      if (put <= 0) throw std::runtime_error("send failed");
      sent += static_cast<std::uint64_t>(put);
    }
    // The half-close is the server's end of stream, which ends its reading and starts its sending.
    shutdown(fd.Fd, SHUT_WR);
    for (;;) {
      const ssize_t got = recv(fd.Fd, chunk.data(), chunk.size(), 0);
      if (got <= 0) break;
      result.ClientReceived += static_cast<std::uint64_t>(got);
    }
  }
  // Rethrows anything the server thread threw, such as a failed accept from TFd.
  result.ServerReceived = serverDone.get();
  return result;
}

// Sends count datagrams of size bytes and waits for each echo, stopping at the first failed send
// or receive (3 s timeout); returns the echoes received. The server echoes to each sender up to
// count times.
unsigned UdpPingPong(const std::string& nsClient, const std::string& nsServer, const std::string& server,
                     std::uint16_t port, unsigned count, unsigned size) {
  const TSockAddr target = MakeAddr(server, port);
  std::promise<void> bound;
  auto serverDone = std::async(std::launch::async, [&] {
    TNetNamespaceScope scope(nsServer);
    TFd fd(socket(target.Family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    const TSockAddr any = AnyAddr(target.Family, port);
    if (bind(fd.Fd, reinterpret_cast<const sockaddr*>(&any.Storage), any.Length) != 0) {
      bound.set_exception(std::make_exception_ptr(std::runtime_error("UDP server bind failed")));
      return;
    }
    bound.set_value();
    SetTimeout(fd.Fd, 3'000);
    std::vector<std::uint8_t> datagram(65536);
    for (unsigned i = 0; i < count; ++i) {
      sockaddr_storage from{};
      socklen_t fromLen = sizeof from;
      const ssize_t got = recvfrom(fd.Fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
      if (got < 0) return;
      sendto(fd.Fd, datagram.data(), static_cast<std::size_t>(got), 0, reinterpret_cast<sockaddr*>(&from), fromLen);
    }
  });
  bound.get_future().get();

  unsigned echoes = 0;
  {
    TNetNamespaceScope scope(nsClient);
    TFd fd(socket(target.Family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    SetTimeout(fd.Fd, 3'000);
    std::vector<std::uint8_t> datagram(size, 0x5A);
    std::vector<std::uint8_t> reply(65536);
    for (unsigned i = 0; i < count; ++i) {
      if (sendto(fd.Fd, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&target.Storage),
                 target.Length) < 0)
        break;
      if (recv(fd.Fd, reply.data(), reply.size(), 0) < 0) break;
      ++echoes;
    }
  }
  serverDone.get();
  return echoes;
}

// Sends count datagrams without waiting for replies; a failed sendto throws and the rest are not
// sent.
void UdpBurst(const std::string& to, std::uint16_t port, unsigned count, unsigned size) {
  const TSockAddr target = MakeAddr(to, port);
  TFd fd(socket(target.Family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  std::vector<std::uint8_t> datagram(size, 0xA5);
  for (unsigned i = 0; i < count; ++i)
    if (sendto(fd.Fd, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&target.Storage),
               target.Length) < 0)
      throw std::runtime_error(std::string("sendto: ") + std::strerror(errno));
}

// ---------------------------------------------------------------------------------------

TKernelCounters::TKernelCounters(const std::string& ns) : FNs(ns) {
  // A rule with no target only counts what matches. Each tool gets one OUTPUT rule for -o qa and
  // one INPUT rule for -i qa per protocol, four per tool.
  for (const char* tool : {"iptables-legacy", "ip6tables-legacy"})
    for (const char* protocol : {"tcp", "udp"}) {
      MustRun(ns, std::string(tool) + " -A OUTPUT -o qa -p " + protocol);
      MustRun(ns, std::string(tool) + " -A INPUT -i qa -p " + protocol);
    }
}

// Counters are cumulative since the rules were added; chain headers, COMMIT and rules for other
// protocols are skipped, and matching rules are summed.
TKernelCounters::TTotals TKernelCounters::Read(bool ipv6, const std::string& protocol) const {
  const std::string text =
      Capture("ip netns exec " + FNs + (ipv6 ? " ip6tables-legacy-save -c" : " iptables-legacy-save -c") + " 2>/dev/null");
  TTotals totals;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    unsigned long long packets = 0, bytes = 0;
    char chain[32] = {};
    char proto[16] = {};
    // "[12:3456] -A OUTPUT -o qa -p tcp"
    if (std::sscanf(line.c_str(), "[%llu:%llu] -A %31s %*s %*s -p %15s", &packets, &bytes, chain, proto) != 4) continue;
    if (protocol != proto) continue;
    if (std::strcmp(chain, "OUTPUT") == 0) {
      totals.OutBytes += bytes;
      totals.OutPackets += packets;
    } else if (std::strcmp(chain, "INPUT") == 0) {
      totals.InBytes += bytes;
      totals.InPackets += packets;
    }
  }
  return totals;
}

// ---------------------------------------------------------------------------------------

std::vector<std::uint8_t> FakeClientHello(const std::string& serverName, std::size_t totalSize) {
  // Appends the low 16 bits of value, high byte first.
  auto put16 = [](std::vector<std::uint8_t>& v, std::size_t value) {
    v.push_back(static_cast<std::uint8_t>(value >> 8));
    v.push_back(static_cast<std::uint8_t>(value));
  };
  // Extension length = list length 2 + name type 1 + name length 2 + name; for a 6-byte name the
  // extension says 11, the list 9, and sni is 15 bytes.
  std::vector<std::uint8_t> sni;
  put16(sni, 0x0000);                  // server_name
  put16(sni, 2 + 1 + 2 + serverName.size());
  put16(sni, 1 + 2 + serverName.size()); // list
  sni.push_back(0);                    // host_name
  put16(sni, serverName.size());
  sni.insert(sni.end(), serverName.begin(), serverName.end());

  // Version 0x0303, 32 fixed pattern bytes, empty session id, one cipher suite, one compression
  // method: 41 bytes.
  std::vector<std::uint8_t> body{0x03, 0x03};
  for (int i = 0; i < 32; ++i) body.push_back(static_cast<std::uint8_t>(i * 13));
  body.push_back(0);                   // session id
  put16(body, 2);
  body.insert(body.end(), {0x13, 0x01}); // TLS_AES_128_GCM_SHA256
  body.insert(body.end(), {0x01, 0x00}); // compression: null

  // Record 5 + handshake 4 + body + extensions length 2 + padding extension 4 + pad + SNI.
  const std::size_t fixed = 5 + 4 + body.size() + 2 + 4 + sni.size();
  const std::size_t pad = totalSize > fixed ? totalSize - fixed : 0;
  std::vector<std::uint8_t> extensions;
  put16(extensions, 0x0015);           // padding
  put16(extensions, pad);
  extensions.insert(extensions.end(), pad, 0);
  extensions.insert(extensions.end(), sni.begin(), sni.end());
  put16(body, extensions.size());
  body.insert(body.end(), extensions.begin(), extensions.end());

  // Record header: handshake content type, legacy version 0x0301 and length 4 + body; then
  // handshake type 1 with a 24-bit body length.
  std::vector<std::uint8_t> record{0x16, 0x03, 0x01};
  put16(record, 4 + body.size());
  record.push_back(0x01);              // ClientHello
  record.push_back(static_cast<std::uint8_t>(body.size() >> 16));
  put16(record, body.size());
  record.insert(record.end(), body.begin(), body.end());
  return record;
}

} // namespace SniffTests
