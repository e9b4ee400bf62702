/*
 * Keeps a sorted list of interface indexes that currently have a master link, fed by a netlink
 * route socket. Open subscribes to link notifications before dumping the full list. Update then
 * drains the notifications without blocking and dumps again when the kernel reports lost messages.
 * Apply parses both dump replies and notifications, so messages that arrive interleaved with a
 * dump are applied as well. FPorts is the only state and stays sorted.
 */
#include "Platform/Linux/Divert/Sniff/PortLinks.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Platform::Divert::Linux {

namespace {

// Each wait for a dump reply is limited to 2 s; silence that long fails the dump.
constexpr int kDumpWaitMs = 2000;
// Room for the notifications of a burst of link changes (containers starting) between
// two batches; an overrun only costs a new dump.
constexpr int kReceiveBuffer = 1 << 20;
// One recv reads one datagram into a buffer of this size.
constexpr std::size_t kMessageBuffer = 32 * 1024;

} // namespace

std::unique_ptr<TPortLinks> TPortLinks::Open(std::string& error) {
  const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd < 0) {
    error = std::string("Link list not readable: ") + std::strerror(errno);
    return nullptr;
  }
  // Created before anything else can fail, so its destructor closes fd on every later error
  // return.
  std::unique_ptr<TPortLinks> links(new TPortLinks(fd));
  // Without privileges the kernel keeps its smaller default; that only means earlier dumps.
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &kReceiveBuffer, sizeof kReceiveBuffer) != 0)
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kReceiveBuffer, sizeof kReceiveBuffer);
  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;
  // The socket joins the link group before Dump, so changes made while the dump runs queue up for
  // Update instead of being lost.
  local.nl_groups = RTMGRP_LINK;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    error = std::string("Link changes not readable: ") + std::strerror(errno);
    return nullptr;
  }
  if (!links->Dump(error)) return nullptr;
  return links;
}

TPortLinks::~TPortLinks() {
  if (FFd >= 0) ::close(FFd);
}

// FPorts is kept sorted by Set, which makes binary_search valid.
bool TPortLinks::IsPort(int ifIndex) const { return std::binary_search(FPorts.begin(), FPorts.end(), ifIndex); }

// Duplicate inserts and removals of absent indexes do nothing.
void TPortLinks::Set(int ifIndex, bool port) {
  const auto at = std::lower_bound(FPorts.begin(), FPorts.end(), ifIndex);
  const bool present = at != FPorts.end() && *at == ifIndex;
  if (port && !present) FPorts.insert(at, ifIndex);
  if (!port && present) FPorts.erase(at);
}

bool TPortLinks::Apply(const char* data, std::size_t length, bool& dumpDone) {
  // NLMSG_OK and NLMSG_NEXT work on an int remainder, which NLMSG_NEXT counts down.
  int remaining = static_cast<int>(length);
  for (auto* header = reinterpret_cast<const nlmsghdr*>(data); NLMSG_OK(header, remaining);
       header = NLMSG_NEXT(header, remaining)) {
    switch (header->nlmsg_type) {
      case NLMSG_DONE:
        // Only dump replies end with NLMSG_DONE; notifications never set it.
        dumpDone = true;
        break;
      case NLMSG_ERROR: {
        const auto* failure = static_cast<const nlmsgerr*>(NLMSG_DATA(header));
        // An error of 0 is only an acknowledgment; a nonzero error stops parsing the rest of the
        // buffer.
        if (failure->error != 0) return false;
        break;
      }
      case RTM_NEWLINK:
      case RTM_DELLINK: {
        // A message too short to hold ifinfomsg is skipped.
        if (header->nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg))) break;
        const auto* link = static_cast<const ifinfomsg*>(NLMSG_DATA(header));
        std::uint32_t master = 0;
        // RTM_DELLINK leaves master at 0, so a deleted link leaves the list.
        if (header->nlmsg_type == RTM_NEWLINK) {
          int attrLength = static_cast<int>(IFLA_PAYLOAD(header));
          for (const rtattr* attr = IFLA_RTA(link); RTA_OK(attr, attrLength); attr = RTA_NEXT(attr, attrLength))
            if (attr->rta_type == IFLA_MASTER && RTA_PAYLOAD(attr) >= sizeof master)
              std::memcpy(&master, RTA_DATA(attr), sizeof master);
        }
        // A link released from its master is announced without IFLA_MASTER.
        Set(link->ifi_index, master != 0);
        break;
      }
      default:
        break;
    }
  }
  return true;
}

bool TPortLinks::Dump(std::string& error) {
  struct {
    nlmsghdr Header;
    ifinfomsg Link;
  } request{};
  // With AF_UNSPEC, every link is requested in one multipart dump.
  request.Header.nlmsg_len = sizeof request;
  request.Header.nlmsg_type = RTM_GETLINK;
  request.Header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  request.Header.nlmsg_seq = 1;
  request.Link.ifi_family = AF_UNSPEC;
  if (::send(FFd, &request, sizeof request, 0) < 0) {
    error = std::string("Link list not readable: ") + std::strerror(errno);
    return false;
  }
  // The dump rebuilds the list from empty; on failure the old list is swapped back, so a failed
  // dump changes nothing.
  std::vector<int> before;
  before.swap(FPorts);
  std::vector<char> buffer(kMessageBuffer);
  bool done = false;
  while (!done) {
    pollfd ready{FFd, POLLIN, 0};
    const int polled = ::poll(&ready, 1, kDumpWaitMs);
    ssize_t got = -1;
    if (polled > 0) got = ::recv(FFd, buffer.data(), buffer.size(), 0);
    // A recv interrupted by EINTR is retried, and so is a poll failure with EINTR, since got stays
    // -1.
    if (polled != 0 && got < 0 && errno == EINTR) continue;
    std::string failure;
    // A poll failure other than EINTR also lands in the got < 0 branch and reports poll's errno.
    if (polled == 0)
      failure = "no answer from the kernel";
    else if (got < 0)
      failure = std::strerror(errno);
    else if (!Apply(buffer.data(), static_cast<std::size_t>(got), done))
      failure = "the kernel refused the request";
    if (!failure.empty()) {
      error = "Link list not readable: " + failure;
      FPorts.swap(before);
      return false;
    }
  }
  return true;
}

void TPortLinks::Update() {
  // 32 KiB on the stack, matching the buffer Dump uses.
  char buffer[kMessageBuffer];
  for (;;) {
    const ssize_t got = ::recv(FFd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (got > 0) {
      bool done = false;
      Apply(buffer, static_cast<std::size_t>(got), done);
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    // ENOBUFS means the receive buffer overflowed and notifications were dropped.
    if (got < 0 && errno == ENOBUFS) {
      // Changes were lost: read the whole list again. Should that fail, the set from
      // before stays, and the next overrun tries again.
      std::string error;
      if (Dump(error)) continue;
      return;
    }
    // A return of 0 also ends the loop.
    return; // EAGAIN: nothing new
  }
}

} // namespace Platform::Divert::Linux
