/*
 * Implements the netfilter log socket. The constructor opens and binds a netlink socket with a
 * large receive buffer. Bind sends the group's bind command and its copy settings in one datagram
 * and waits for both acknowledgements. Receive drains waiting batches with recvmmsg into sixteen
 * reused slots and turns each packet message into a TNfLogPacket through ParseCopy. Payload
 * pointers refer to FSlots and are overwritten by the next Receive.
 */
#include "Platform/Linux/Divert/Queue/NfLogSocket.h"

#include "Platform/Linux/Divert/Queue/NfNetlinkMessage.h"

#include "Common/Exceptions.h"

#include <arpa/inet.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <linux/netfilter/nfnetlink.h>
#include <linux/netfilter/nfnetlink_log.h>
#include <linux/netlink.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Platform::Divert::Linux {

namespace {

// Resets packet, then fills it from the attributes in order, so a repeated attribute overwrites
// the earlier one. A copy counts only with a full-size header and a payload. Device attributes
// shorter than four bytes leave 0.
bool ParseCopy(const nlmsghdr* header, TNfLogPacket& packet) {
  packet = {};
  bool haveHeader = false;
  NfForEachAttr(header, [&](std::uint16_t type, const std::uint8_t* value, std::size_t size) {
    switch (type) {
      case NFULA_PACKET_HDR:
        if (size >= sizeof(nfulnl_msg_packet_hdr)) {
          nfulnl_msg_packet_hdr hdr;
          std::memcpy(&hdr, value, sizeof hdr);
          packet.Hook = hdr.hook;
          haveHeader = true;
        }
        break;
      case NFULA_PAYLOAD:
        packet.Payload = value;
        packet.Length = static_cast<std::uint32_t>(size);
        break;
      case NFULA_IFINDEX_INDEV:
        if (size >= 4) packet.InDev = NfReadBE32(value);
        break;
      case NFULA_IFINDEX_OUTDEV:
        if (size >= 4) packet.OutDev = NfReadBE32(value);
        break;
      default:
        break;
    }
  });
  return haveHeader && packet.Payload != nullptr;
}

} // namespace

TNfLogSocket::TNfLogSocket() {
  FFd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_NETFILTER);
  if (FFd < 0) Common::RaiseLastOSError("Netfilter log socket");
  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;
  if (::bind(FFd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    const int error = errno;
    ::close(FFd);
    throw Common::EOSError("Netfilter log socket", error);
  }
  // Room for the copies of a busy second: a lost message loses their counts.
  const int size = 16 << 20;
  // SO_RCVBUFFORCE can exceed the system limit but needs CAP_NET_ADMIN. Failing that, SO_RCVBUF
  // gets what the limit allows, and its own failure is ignored.
  if (::setsockopt(FFd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
    ::setsockopt(FFd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
}

TNfLogSocket::~TNfLogSocket() { ::close(FFd); }

int TNfLogSocket::Bind(std::uint16_t group) {
  std::vector<std::uint8_t> request;
  std::vector<std::uint32_t> sequences;
  // Both config messages go out in one datagram. Each has NLM_F_ACK and its own sequence, so the
  // loop below expects one answer per sequence.
  auto add = [&](TNfMessage& config) {
    const auto& data = config.Finish();
    request.insert(request.end(), data.begin(), data.end());
  };
  {
    sequences.push_back(++FSequence);
    TNfMessage bind(NFNL_SUBSYS_ULOG, NFULNL_MSG_CONFIG, NLM_F_ACK, group, sequences.back());
    nfulnl_msg_config_cmd command{NFULNL_CFG_CMD_BIND};
    bind.Attr(NFULA_CFG_CMD, &command, sizeof command);
    add(bind);
  }
  {
    sequences.push_back(++FSequence);
    TNfMessage params(NFNL_SUBSYS_ULOG, NFULNL_MSG_CONFIG, NLM_F_ACK, group, sequences.back());
    nfulnl_msg_config_mode mode{};
    mode.copy_range = htonl(0xFFFF); // each rule says how much it copies
    mode.copy_mode = NFULNL_COPY_PACKET;
    params.Attr(NFULA_CFG_MODE, &mode, sizeof mode);
    params.AttrU32(NFULA_CFG_NLBUFSIZ, 131072);
    params.AttrU32(NFULA_CFG_QTHRESH, QueueThreshold);
    // FlushMs 10 gives 1, that is 10 ms.
    params.AttrU32(NFULA_CFG_TIMEOUT, FlushMs / 10); // hundredths of a second
    add(params);
  }
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(FFd, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0)
    return errno;
  int result = 0;
  std::size_t answers = 0;
  std::vector<std::uint8_t> buffer(16384);
  while (answers < sequences.size()) {
    pollfd wait{FFd, POLLIN, 0};
    // After two silent seconds the wait ends with the first error seen, or ETIMEDOUT when there
    // was none.
    if (::poll(&wait, 1, 2000) <= 0) return result != 0 ? result : ETIMEDOUT;
    const ssize_t n = ::recv(FFd, buffer.data(), buffer.size(), 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    auto* header = reinterpret_cast<nlmsghdr*>(buffer.data());
    int remaining = static_cast<int>(n);
    for (; NLMSG_OK(header, remaining); header = NLMSG_NEXT(header, remaining)) {
      // Acks and errors both arrive as NLMSG_ERROR, with error 0 meaning success. Messages with
      // other sequences are ignored. The first nonzero error is kept, negated to a positive errno,
      // and every answer counts.
      if (header->nlmsg_type != NLMSG_ERROR) continue;
      if (std::find(sequences.begin(), sequences.end(), header->nlmsg_seq) == sequences.end()) continue;
      const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(header));
      if (error->error != 0 && result == 0) result = -error->error;
      ++answers;
    }
  }
  return result;
}

// Sends the unbind without waiting for its acknowledgement. The ack stays in the socket, and
// Receive skips it because it keeps only packet messages.
void TNfLogSocket::Unbind(std::uint16_t group) {
  TNfMessage config(NFNL_SUBSYS_ULOG, NFULNL_MSG_CONFIG, NLM_F_ACK, group, ++FSequence);
  nfulnl_msg_config_cmd command{NFULNL_CFG_CMD_UNBIND};
  config.Attr(NFULA_CFG_CMD, &command, sizeof command);
  const auto& data = config.Finish();
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  ::sendto(FFd, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel);
}

bool TNfLogSocket::Receive(std::vector<TNfLogPacket>& out) {
  out.clear();
  // Slots are allocated on first use and reused: 16 × 135168 bytes, about 2 MiB.
  if (!FSlots) FSlots.reset(new std::uint8_t[kSlots * kSlotSize]);
  mmsghdr messages[kSlots];
  iovec io[kSlots];
  for (std::size_t i = 0; i < kSlots; ++i) {
    io[i] = {FSlots.get() + i * kSlotSize, kSlotSize};
    messages[i] = {};
    messages[i].msg_hdr.msg_iov = &io[i];
    messages[i].msg_hdr.msg_iovlen = 1;
  }
  int count;
  do {
    count = ::recvmmsg(FFd, messages, kSlots, MSG_DONTWAIT, nullptr);
  } while (count < 0 && errno == EINTR);
  if (count < 0) {
    // EAGAIN, meaning nothing waits, yields false. ENOBUFS means the kernel dropped messages on
    // overflow; the socket stays usable, so the loss is counted and true returned with out empty.
    if (errno != ENOBUFS) return false;
    ++FLost; // some batches are gone; read on
    return true;
  }
  for (int i = 0; i < count; ++i) {
    auto* header = reinterpret_cast<nlmsghdr*>(io[i].iov_base);
    int remaining = static_cast<int>(messages[i].msg_len);
    for (; NLMSG_OK(header, remaining); header = NLMSG_NEXT(header, remaining)) {
      if (header->nlmsg_type != (NFNL_SUBSYS_ULOG << 8 | NFULNL_MSG_PACKET)) continue;
      TNfLogPacket packet;
      if (ParseCopy(header, packet)) out.push_back(packet);
    }
  }
  return true;
}

} // namespace Platform::Divert::Linux
