/*
 * A single-threaded UDP DNS responder on loopback, driven from its own thread. The constructor
 * binds to a port the kernel picks, opens a stop pipe and starts Execute. Execute polls the socket
 * and the pipe and hands each datagram to Answer. Answer looks the question up in the table under
 * FLock and builds a reply, or marks the datagram to be ignored. Replies are queued in FDue with a
 * send time and sent by the loop once due. Add and Asked share the table and the question log with
 * that thread through FLock. The destructor signals the pipe and joins the thread before any
 * descriptor is closed.
 */
#include "Core/Dns/TestDnsServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>
#include <stdexcept>

namespace DnsTest {

namespace {

// The unsigned char cast keeps std::tolower away from negative values. Table keys and lookups both
// pass through here, which makes matching case-insensitive.
std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// Writes the low 16 bits big-endian: 0x1234 becomes 0x12, 0x34.
void Put16(std::vector<std::uint8_t>& out, unsigned v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

// Encodes a dotted name as length-prefixed labels ending in a zero byte. For example, "a.bc"
// becomes 1,'a',2,'b','c',0, and an empty name becomes just 0.
void PutName(std::vector<std::uint8_t>& out, const std::string& name) {
  std::size_t start = 0;
  while (start < name.size()) {
    std::size_t dot = name.find('.', start);
    if (dot == std::string::npos) dot = name.size();
    out.push_back(static_cast<std::uint8_t>(dot - start));
    out.insert(out.end(), name.begin() + static_cast<long>(start), name.begin() + static_cast<long>(dot));
    start = dot + 1;
  }
  out.push_back(0);
}

// Uncompressed question name at pos; nothing when malformed.
std::optional<std::string> ReadName(const std::uint8_t* p, std::size_t len, std::size_t& pos) {
  std::string name;
  while (pos < len) {
    const std::uint8_t n = p[pos++];
    if (n == 0) return name;
    // Any length byte above 63, such as a compression pointer's 0xC0 prefix, counts as malformed.
    // The second test keeps the copy inside the datagram.
    if (n > 63 || pos + n > len) return std::nullopt;
    if (!name.empty()) name += '.';
    name.append(reinterpret_cast<const char*>(p + pos), n);
    pos += n;
  }
  return std::nullopt;
}

// Appends one answer record: an owner that points back to the question name, the type, class IN, a
// TTL written as two halves (0 and 60, so 60 s) and an uncompressed name as RDATA. The RDATA
// length is the encoded size; for example, "a.b" gives 5.
void PutRecord(std::vector<std::uint8_t>& out, unsigned type, const std::string& data) {
  out.push_back(0xc0); // owner: the question name at offset 12
  out.push_back(12);
  Put16(out, type);
  Put16(out, 1); // IN
  Put16(out, 0);
  Put16(out, 60); // TTL
  std::vector<std::uint8_t> rdata;
  PutName(rdata, data);
  Put16(out, static_cast<unsigned>(rdata.size()));
  out.insert(out.end(), rdata.begin(), rdata.end());
}

} // namespace

// Port 0 lets the kernel choose a free port, and getsockname reads it back into FPort. The thread
// is started last, because Execute uses the socket and the pipe.
TTestDnsServer::TTestDnsServer() {
  FSocket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (FSocket < 0) throw std::runtime_error("socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (bind(FSocket, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) throw std::runtime_error("bind");
  socklen_t len = sizeof(addr);
  getsockname(FSocket, reinterpret_cast<sockaddr*>(&addr), &len);
  FPort = ntohs(addr.sin_port);
  if (pipe2(FStopPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  FThread = std::thread([this] { Execute(); });
}

// One byte on the stop pipe wakes the server's poll and makes Execute return. Joining before the
// closes keeps the thread off closed descriptors. Replies still waiting in FDue are never sent.
TTestDnsServer::~TTestDnsServer() {
  [[maybe_unused]] const ssize_t n = write(FStopPipe[1], "x", 1);
  FThread.join();
  close(FStopPipe[0]);
  close(FStopPipe[1]);
  close(FSocket);
}

// Replaces any earlier entry whose name differs only in case. It may be called while the server
// thread is running.
void TTestDnsServer::Add(const std::string& Name, const TPtrEntry& Entry) {
  std::lock_guard lock(FLock);
  FTable[Lower(Name)] = Entry;
}

std::string TTestDnsServer::ServerCsv() const { return "127.0.0.1:" + std::to_string(FPort); }

// Returns a copy taken under the lock, so the caller never iterates while the server thread
// appends.
std::vector<std::string> TTestDnsServer::Asked() {
  std::lock_guard lock(FLock);
  return FAsked;
}

// Datagrams that are too short for a header, already responses (QR set) or carry a question count
// other than 1 get no reply. The reply copies the header and the question, so it keeps the query's
// ID and echoes its question.
std::vector<std::uint8_t> TTestDnsServer::Answer(const std::uint8_t* query, std::size_t len,
                                                 std::chrono::milliseconds& delay, bool& silent) {
  delay = std::chrono::milliseconds(0);
  silent = false;
  if (len < 12 || (query[2] & 0x80) != 0 || ((query[4] << 8) | query[5]) != 1) {
    silent = true;
    return {};
  }
  std::size_t pos = 12;
  const std::optional<std::string> name = ReadName(query, len, pos);
  // Four more bytes are needed for QTYPE and QCLASS. The class is never checked.
  if (!name || pos + 4 > len) {
    silent = true;
    return {};
  }
  const unsigned qtype = static_cast<unsigned>(query[pos] << 8 | query[pos + 1]);
  pos += 4;

  std::optional<TPtrEntry> entry;
  {
    std::lock_guard lock(FLock);
    // Every well-formed question is recorded, including unknown and silent ones.
    FAsked.push_back(*name);
    const auto it = FTable.find(Lower(*name));
    if (it != FTable.end()) entry = it->second;
  }
  std::vector<std::uint8_t> reply(query, query + pos); // header and question
  // The mask keeps the query's opcode and RD bits. For example, a query byte of 0x01 gives
  // 0x80|0x01|0x04 = 0x85.
  reply[2] = static_cast<std::uint8_t>(0x80 | (query[2] & 0x79) | 0x04); // QR, opcode, AA, RD
  reply[3] = 0x80;                                                        // RA, NOERROR
  // The reply stops at the end of the question, so the answer, authority and additional counts all
  // start at zero, whatever the query carried there.
  reply[6] = reply[7] = reply[8] = reply[9] = reply[10] = reply[11] = 0;
  if (!entry) {
    // An RCODE of 3 in the low nibble gives 0x83. It is sent at once, because delay is still 0.
    reply[3] |= 3; // NXDOMAIN
    return reply;
  }
  // This is checked after the NXDOMAIN branch, so only names in the table can be silent.
  if (entry->Silent) {
    silent = true;
    return {};
  }
  delay = entry->Delay;
  unsigned count = 0;
  // Questions of any type other than PTR get NOERROR with no records. Otherwise the CNAMEs go
  // first, then the PTRs in table order, and their total goes into ANCOUNT in bytes 6 and 7.
  if (qtype == 12) {
    for (const auto& cname : entry->LeadingCnames) {
      PutRecord(reply, 5, cname);
      ++count;
    }
    for (const auto& ptr : entry->Names) {
      PutRecord(reply, 12, ptr);
      ++count;
    }
  }
  reply[6] = static_cast<std::uint8_t>(count >> 8);
  reply[7] = static_cast<std::uint8_t>(count);
  return reply;
}

// Each pass sends the replies that are due, then sleeps in poll until the earliest pending reply
// or new input arrives. With nothing pending the timeout is -1, which waits indefinitely. A failed
// poll is simply retried.
void TTestDnsServer::Execute() {
  std::uint8_t buffer[1500];
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    // Send what is due.
    for (auto it = FDue.begin(); it != FDue.end();) {
      if (it->When <= now) {
        sendto(FSocket, it->Reply.data(), it->Reply.size(), 0, reinterpret_cast<const sockaddr*>(it->Peer.data()),
               static_cast<socklen_t>(it->Peer.size()));
        it = FDue.erase(it);
      } else {
        ++it;
      }
    }
    int timeoutMs = -1;
    for (const auto& due : FDue) {
      // duration_cast truncates, so 1 ms is added: a reply due in 2.7 ms gives a 3 ms timeout, and
      // poll wakes after it is due rather than just before.
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(due.When - now).count() + 1;
      if (timeoutMs < 0 || ms < timeoutMs) timeoutMs = static_cast<int>(ms);
    }
    pollfd fds[2] = {{FSocket, POLLIN, 0}, {FStopPipe[0], POLLIN, 0}};
    if (poll(fds, 2, timeoutMs) < 0) continue;
    // Any event on the pipe, including a hang-up, ends the thread. It is checked before the
    // socket, so shutdown wins over pending input.
    if (fds[1].revents != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    sockaddr_in peer{};
    socklen_t peerLen = sizeof(peer);
    const ssize_t n =
        recvfrom(FSocket, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&peer), &peerLen);
    if (n <= 0) continue;
    std::chrono::milliseconds delay;
    bool silent;
    std::vector<std::uint8_t> reply = Answer(buffer, static_cast<std::size_t>(n), delay, silent);
    if (silent) continue;
    // The send time counts from receipt plus the entry's delay. The peer address is kept as raw
    // bytes for sendto.
    TDue due{std::chrono::steady_clock::now() + delay, std::move(reply), {}};
    const auto* peerBytes = reinterpret_cast<const std::uint8_t*>(&peer);
    due.Peer.assign(peerBytes, peerBytes + peerLen);
    FDue.push_back(std::move(due));
  }
}

} // namespace DnsTest
