/*
 * Talks to the kernel's socket table over one NETLINK_SOCK_DIAG socket. Dump and Lookup each build
 * a header-plus-body request carrying a fresh sequence number. Exchange sends it, reads the
 * answer, and passes every inet_diag_msg to a callback, where ParseEntry turns it into a
 * TSockDiagEntry. Netlink failures become Common::RaiseLastOSError exceptions; a lookup that finds
 * no socket is the exception, answering nothing.
 */
#include "Platform/Linux/Divert/Flow/SockDiag.h"

#include "Common/Exceptions.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace Platform::Divert::Linux {

namespace {

// Header and body are sent as one buffer, so nlmsg_len is the size of the whole struct.
struct TDiagRequest {
  nlmsghdr Header;
  inet_diag_req_v2 Body;
};

TSockDiagEntry ParseEntry(const inet_diag_msg& msg, std::uint8_t protocol) {
  TSockDiagEntry entry;
  TFlowTuple& tuple = entry.Tuple;
  tuple.IPv6 = msg.idiag_family == AF_INET6;
  tuple.Protocol = protocol;
  // For IPv4 only 4 bytes are copied; the rest of each array stays zero from its default.
  const std::size_t size = tuple.IPv6 ? 16 : 4;
  std::memcpy(tuple.LocalAddr.data(), msg.id.idiag_src, size);
  std::memcpy(tuple.RemoteAddr.data(), msg.id.idiag_dst, size);
  tuple.LocalPort = ntohs(msg.id.idiag_sport);
  tuple.RemotePort = ntohs(msg.id.idiag_dport);
  entry.State = msg.idiag_state;
  entry.Inode = msg.idiag_inode;
  // The kernel splits the 64-bit cookie into two 32-bit halves, index 0 the low one.
  entry.Cookie = static_cast<std::uint64_t>(msg.id.idiag_cookie[0]) |
                 (static_cast<std::uint64_t>(msg.id.idiag_cookie[1]) << 32);
  return entry;
}

} // namespace

TSockDiag::TSockDiag() {
  FSocket = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (FSocket < 0) Common::RaiseLastOSError("socket(NETLINK_SOCK_DIAG)");
}

TSockDiag::~TSockDiag() { ::close(FSocket); }

template <class THandler> bool TSockDiag::Exchange(const void* request, std::size_t length, THandler&& handle) {
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(FSocket, request, length, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof(kernel)) < 0)
    Common::RaiseLastOSError("sock_diag request");
  // Dump and Lookup increment FSequence before calling, so this is the sequence of the request
  // just sent; messages with any other sequence are skipped.
  const std::uint32_t sequence = FSequence;
  // One 64 KiB buffer per thread, shared by every TSockDiag object on that thread and aligned so
  // messages can be read in place.
  alignas(nlmsghdr) static thread_local char buffer[65536];
  for (;;) {
    const ssize_t got = ::recv(FSocket, buffer, sizeof(buffer), 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      Common::RaiseLastOSError("sock_diag answer");
    }
    int left = static_cast<int>(got);
    // One recv may hold several messages; a dump spans several recv calls and ends only at
    // NLMSG_DONE or an error message.
    for (auto* msg = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(msg, left); msg = NLMSG_NEXT(msg, left)) {
      if (msg->nlmsg_seq != sequence) continue; // the tail of an earlier, abandoned answer
      if (msg->nlmsg_type == NLMSG_DONE) return true;
      if (msg->nlmsg_type == NLMSG_ERROR) {
        const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(msg));
        // An error message with code 0 is a plain acknowledgement, treated as success.
        if (error->error == 0) return true;
        // The kernel sends the error negated, e.g. -ENOENT.
        errno = -error->error;
        return false;
      }
      if (msg->nlmsg_type == SOCK_DIAG_BY_FAMILY) {
        handle(*static_cast<const inet_diag_msg*>(NLMSG_DATA(msg)));
        // A single answer, as a lookup gets, lacks NLM_F_MULTI and ends the exchange after its one
        // message.
        if (!(msg->nlmsg_flags & NLM_F_MULTI)) return true;
      }
    }
  }
}

std::vector<TSockDiagEntry> TSockDiag::Dump(int family, std::uint8_t protocol, std::uint32_t states) {
  TDiagRequest request{};
  request.Header.nlmsg_len = sizeof(request);
  request.Header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  request.Header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  request.Header.nlmsg_seq = ++FSequence;
  request.Body.sdiag_family = static_cast<std::uint8_t>(family);
  request.Body.sdiag_protocol = protocol;
  request.Body.idiag_states = states;
  std::vector<TSockDiagEntry> entries;
  if (!Exchange(&request, sizeof(request), [&](const inet_diag_msg& msg) { entries.push_back(ParseEntry(msg, protocol)); }))
    Common::RaiseLastOSError("sock_diag dump");
  return entries;
}

std::optional<TSockDiagEntry> TSockDiag::Lookup(const TFlowTuple& tuple) {
  TDiagRequest request{};
  request.Header.nlmsg_len = sizeof(request);
  request.Header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  request.Header.nlmsg_flags = NLM_F_REQUEST;
  request.Header.nlmsg_seq = ++FSequence;
  request.Body.sdiag_family = tuple.IPv6 ? AF_INET6 : AF_INET;
  request.Body.sdiag_protocol = tuple.Protocol;
  // All states, so the lookup finds the socket whatever state it is in.
  request.Body.idiag_states = kAllStates;
  inet_diag_sockid& id = request.Body.id;
  const std::size_t size = tuple.IPv6 ? 16 : 4;
  // The UDP lookup takes its ends the other way round (the kernel keeps this order for
  // compatibility): source is the remote end, destination the local one.
  const bool swapped = tuple.Protocol == IPPROTO_UDP;
  std::memcpy(swapped ? id.idiag_dst : id.idiag_src, tuple.LocalAddr.data(), size);
  std::memcpy(swapped ? id.idiag_src : id.idiag_dst, tuple.RemoteAddr.data(), size);
  (swapped ? id.idiag_dport : id.idiag_sport) = htons(tuple.LocalPort);
  (swapped ? id.idiag_sport : id.idiag_dport) = htons(tuple.RemotePort);
  // No cookie given, so the kernel matches on the tuple alone.
  id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  std::optional<TSockDiagEntry> found;
  if (!Exchange(&request, sizeof(request), [&](const inet_diag_msg& msg) { found = ParseEntry(msg, tuple.Protocol); })) {
    // ENOENT means no socket owns the tuple; any other error throws.
    if (errno == ENOENT) return std::nullopt;
    Common::RaiseLastOSError("sock_diag lookup");
  }
  return found;
}

} // namespace Platform::Divert::Linux
