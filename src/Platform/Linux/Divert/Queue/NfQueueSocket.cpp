/*
 * Speaks the netfilter queue protocol over a raw netlink socket. The constructor opens the socket
 * with a large receive buffer. Bind sends the bind command and the copy, queue-length and flag
 * parameters in one datagram, then waits for both answers, matched by sequence number. Receive
 * pulls up to kSlots datagrams with one recvmmsg into reused slots and turns each packet message
 * into a TNfPacket pointing into those slots. TVerdictBatch lays 32-byte verdict messages back to
 * back, and Send passes them to the kernel in chunks of whole messages.
 */
#include "Platform/Linux/Divert/Queue/NfQueueSocket.h"

#include "Platform/Linux/Divert/Queue/NfNetlinkMessage.h"

#include "Common/Exceptions.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <linux/netfilter.h>
#include <linux/netfilter/nfnetlink.h>
#include <linux/netfilter/nfnetlink_queue.h>
#include <linux/netlink.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Platform::Divert::Linux {

namespace {

// Every message Append writes has exactly this size; Send cuts a batch at multiples of it so no
// message is split across two sends.
constexpr std::size_t kVerdictMessageSize = 32;

// Fills packet from one NFQNL_MSG_PACKET message; false when it lacks the packet header.
bool ParsePacket(const nlmsghdr* header, TNfPacket& packet) {
  // The nfgenmsg follows the netlink header; its res_id carries the queue number in network byte
  // order.
  const auto* general = static_cast<const nfgenmsg*>(NLMSG_DATA(header));
  // Resets every field, so any attribute absent from this message leaves its default.
  packet = {};
  packet.Queue = ntohs(general->res_id);
  bool haveHeader = false;
  std::uint32_t capturedLength = 0;
  NfForEachAttr(header, [&](std::uint16_t type, const std::uint8_t* value, std::size_t size) {
    switch (type) {
      case NFQA_PACKET_HDR:
        // A header attribute shorter than the struct is ignored, which leaves haveHeader false and
        // makes Receive drop the packet.
        if (size >= sizeof(nfqnl_msg_packet_hdr)) {
          nfqnl_msg_packet_hdr hdr;
          std::memcpy(&hdr, value, sizeof hdr);
          packet.Id = ntohl(hdr.packet_id);
          packet.Hook = hdr.hook;
          haveHeader = true;
        }
        break;
      case NFQA_PAYLOAD:
        // No copy: Payload points into the receive slot, and Length is the attribute's size, which
        // is the captured bytes only.
        packet.Payload = value;
        packet.Length = static_cast<std::uint32_t>(size);
        break;
      case NFQA_IFINDEX_INDEV:
        if (size >= 4) packet.InDev = NfReadBE32(value);
        break;
      case NFQA_IFINDEX_OUTDEV:
        if (size >= 4) packet.OutDev = NfReadBE32(value);
        break;
      case NFQA_SKB_INFO:
        if (size >= 4) {
          const std::uint32_t info = NfReadBE32(value);
          // Both flags come from one big-endian bit set; any other bits in it are ignored.
          packet.ChecksumNotReady = (info & NFQA_SKB_CSUMNOTREADY) != 0;
          packet.ChecksumNotVerified = (info & NFQA_SKB_CSUM_NOTVERIFIED) != 0;
        }
        break;
      case NFQA_CAP_LEN:
        if (size >= 4) capturedLength = NfReadBE32(value);
        break;
      default:
        break;
    }
  });
  // Example: a 70000-byte packet with copy range 0xFFFF gives Length 65535 and capturedLength
  // 70000, so Truncated is set and WireLength is 70000; when capturedLength equals Length,
  // WireLength is Length.
  packet.Truncated = capturedLength != 0 && capturedLength > packet.Length;
  packet.WireLength = packet.Truncated ? capturedLength : packet.Length;
  // A payload without a packet header still returns false, since the packet id needed for a
  // verdict is missing.
  return haveHeader;
}

} // namespace

// ---------------------------------------------------------------------------------------

void TVerdictBatch::Append(std::uint16_t type, std::uint16_t queue, std::uint32_t id, std::uint32_t verdict) {
  // nlmsghdr, nfgenmsg, one attribute with the verdict header: 32 bytes, no allocation
  // beyond the buffer's growth.
  constexpr std::size_t size = NLMSG_HDRLEN + NfAlign(sizeof(nfgenmsg)) + NLA_HDRLEN + sizeof(nfqnl_msg_verdict_hdr);
  // 16 (nlmsghdr) + 4 (nfgenmsg) + 4 (attribute header) + 8 (verdict header) = 32, tying the
  // layout to the constant Send relies on.
  static_assert(size == kVerdictMessageSize);
  const std::size_t at = FData.size();
  // Grows first and takes the pointer afterwards, because resizing can move the buffer.
  FData.resize(at + size);
  std::uint8_t* out = FData.data() + at;
  nlmsghdr header{};
  header.nlmsg_len = size;
  // nfnetlink puts the subsystem in the high byte of the type and the message kind in the low
  // byte.
  header.nlmsg_type = static_cast<std::uint16_t>(NFNL_SUBSYS_QUEUE << 8 | type);
  // No NLM_F_ACK: a verdict gets an answer only when it fails.
  header.nlmsg_flags = NLM_F_REQUEST;
  std::memcpy(out, &header, sizeof header);
  // Both byte orders matter here: res_id is the queue in network order, and the version is
  // NFNETLINK_V0.
  nfgenmsg general{AF_UNSPEC, NFNETLINK_V0, htons(queue)};
  std::memcpy(out + NLMSG_HDRLEN, &general, sizeof general);
  nlattr attr{static_cast<std::uint16_t>(NLA_HDRLEN + sizeof(nfqnl_msg_verdict_hdr)), NFQA_VERDICT_HDR};
  std::memcpy(out + NLMSG_HDRLEN + NfAlign(sizeof(nfgenmsg)), &attr, sizeof attr);
  // For a batch verdict the id field holds maxId; both values go in network byte order.
  nfqnl_msg_verdict_hdr body{htonl(verdict), htonl(id)};
  std::memcpy(out + NLMSG_HDRLEN + NfAlign(sizeof(nfgenmsg)) + NLA_HDRLEN, &body, sizeof body);
}

void TVerdictBatch::Add(std::uint16_t queue, std::uint32_t id, std::uint32_t verdict) {
  Append(NFQNL_MSG_VERDICT, queue, id, verdict);
}

void TVerdictBatch::AddUpTo(std::uint16_t queue, std::uint32_t maxId, std::uint32_t verdict) {
  Append(NFQNL_MSG_VERDICT_BATCH, queue, maxId, verdict);
}

// ---------------------------------------------------------------------------------------

TNfQueueSocket::TNfQueueSocket() {
  FFd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_NETFILTER);
  if (FFd < 0) Common::RaiseLastOSError("Netfilter netlink socket");
  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;
  // Port id 0 lets the kernel choose one. On failure the fd is closed here, since a throwing
  // constructor never reaches the destructor.
  if (bind(FFd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    const int error = errno;
    close(FFd);
    throw Common::EOSError("Netfilter netlink socket", error);
  }
  // Room for a burst of whole 64 KiB packets; rmem_max is small, the FORCE form is not
  // capped (CAP_NET_ADMIN, which a queue needs anyway).
  const int size = 32 << 20;
  // 32 MiB. The fallback's result is not checked, so the buffer may end up smaller, capped by the
  // system limit.
  if (setsockopt(FFd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
    setsockopt(FFd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  // Verdicts are not acknowledged; the kernel still answers a failed one (a packet that
  // already went), and those answers need not carry the verdict back.
  const int one = 1;
  setsockopt(FFd, SOL_NETLINK, NETLINK_CAP_ACK, &one, sizeof one);
}

TNfQueueSocket::~TNfQueueSocket() { close(FFd); }

int TNfQueueSocket::Bind(std::uint16_t queue, std::uint32_t maxLen, bool gso, std::uint32_t copyRange) {
  std::vector<std::uint8_t> request;
  // The two requests take consecutive sequence numbers, so their answers can be told from other
  // traffic on the socket.
  const std::uint32_t first = ++FSequence;
  {
    TNfMessage bindMessage(NFNL_SUBSYS_QUEUE, NFQNL_MSG_CONFIG, NLM_F_ACK, queue, first);
    nfqnl_msg_config_cmd command{};
    command.command = NFQNL_CFG_CMD_BIND;
    command.pf = htons(AF_UNSPEC);
    bindMessage.Attr(NFQA_CFG_CMD, &command, sizeof command);
    const auto& data = bindMessage.Finish();
    request.insert(request.end(), data.begin(), data.end());
  }
  const std::uint32_t second = ++FSequence;
  {
    TNfMessage params(NFNL_SUBSYS_QUEUE, NFQNL_MSG_CONFIG, NLM_F_ACK, queue, second);
    nfqnl_msg_config_params copy{};
    copy.copy_range = htonl(copyRange);
    copy.copy_mode = NFQNL_COPY_PACKET;
    params.Attr(NFQA_CFG_PARAMS, &copy, sizeof copy);
    params.AttrU32(NFQA_CFG_QUEUE_MAXLEN, maxLen);
    // The mask names both bits, so a clear gso turns GSO off on the queue rather than leaving an
    // earlier setting in place; fail-open is always set.
    params.AttrU32(NFQA_CFG_FLAGS, NFQA_CFG_F_FAIL_OPEN | (gso ? NFQA_CFG_F_GSO : 0));
    params.AttrU32(NFQA_CFG_MASK, NFQA_CFG_F_FAIL_OPEN | NFQA_CFG_F_GSO);
    const auto& data = params.Finish();
    request.insert(request.end(), data.begin(), data.end());
  }
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  // A zeroed sockaddr_nl (nl_pid 0) addresses the kernel. A send failure returns errno before any
  // answer is awaited.
  if (sendto(FFd, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0)
    return errno;

  // Both answers; the first error wins.
  int result = 0;
  int answers = 0;
  std::vector<std::uint8_t> buffer(16384);
  while (answers < 2) {
    pollfd wait{FFd, POLLIN, 0};
    // Each answer gets up to 2 seconds. On a timeout or poll error, the first kernel error seen so
    // far is returned, else ETIMEDOUT.
    if (poll(&wait, 1, 2000) <= 0) return result != 0 ? result : ETIMEDOUT;
    const ssize_t n = recv(FFd, buffer.data(), buffer.size(), 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    auto* header = reinterpret_cast<nlmsghdr*>(buffer.data());
    int remaining = static_cast<int>(n);
    for (; NLMSG_OK(header, remaining); header = NLMSG_NEXT(header, remaining)) {
      // The kernel sends acknowledgements and errors both as NLMSG_ERROR; messages of other types
      // or sequence numbers are skipped.
      if (header->nlmsg_type != NLMSG_ERROR || (header->nlmsg_seq != first && header->nlmsg_seq != second)) continue;
      const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(header));
      // The kernel reports a negative errno, or 0 for success; only the first nonzero one is kept,
      // but every answer counts toward the two.
      if (error->error != 0 && result == 0) result = -error->error;
      ++answers;
    }
  }
  return result;
}

void TNfQueueSocket::Unbind(std::uint16_t queue) {
  // Flags 0 asks for no acknowledgement, and the send result is not checked, so Unbind gives no
  // sign of failure.
  TNfMessage message(NFNL_SUBSYS_QUEUE, NFQNL_MSG_CONFIG, 0, queue, ++FSequence);
  nfqnl_msg_config_cmd command{};
  command.command = NFQNL_CFG_CMD_UNBIND;
  message.Attr(NFQA_CFG_CMD, &command, sizeof command);
  const auto& data = message.Finish();
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  sendto(FFd, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel);
}

bool TNfQueueSocket::Receive(std::vector<TNfPacket>& out) {
  out.clear();
  // The slots are allocated once, on first use: 64 × 66560 bytes, about 4.3 MB, and reused by
  // every later call.
  if (!FSlots) FSlots.reset(new std::uint8_t[kSlots * kSlotSize]);
  mmsghdr messages[kSlots];
  iovec io[kSlots];
  // Rebuilt each call; zeroing leaves msg_name null, so no sender address is stored, and resets
  // msg_len.
  for (std::size_t i = 0; i < kSlots; ++i) {
    io[i] = {FSlots.get() + i * kSlotSize, kSlotSize};
    messages[i] = {};
    messages[i].msg_hdr.msg_iov = &io[i];
    messages[i].msg_hdr.msg_iovlen = 1;
  }
  int count;
  do {
    // MSG_DONTWAIT makes an empty socket fail at once with EAGAIN, which the check below turns
    // into false.
    count = recvmmsg(FFd, messages, kSlots, MSG_DONTWAIT, nullptr);
  } while (count < 0 && errno == EINTR);
  // ENOBUFS: the kernel lost messages for want of room; what they carried is found again
  // by the gaps in the packet ids (see THeldSet), so go on reading.
  if (count < 0) return errno == ENOBUFS;
  for (int i = 0; i < count; ++i) {
    auto* header = reinterpret_cast<nlmsghdr*>(io[i].iov_base);
    // msg_len is the datagram's size; one datagram can carry several netlink messages, which the
    // inner loop walks.
    int remaining = static_cast<int>(messages[i].msg_len);
    for (; NLMSG_OK(header, remaining); header = NLMSG_NEXT(header, remaining)) {
      // Only packet messages are kept; error answers to failed verdicts and other messages are
      // skipped.
      if (header->nlmsg_type != (NFNL_SUBSYS_QUEUE << 8 | NFQNL_MSG_PACKET)) continue;
      TNfPacket packet;
      if (ParsePacket(header, packet) && packet.Payload != nullptr) out.push_back(packet);
    }
  }
  return true;
}

bool TNfQueueSocket::Send(const TVerdictBatch& batch) {
  // Several sends for a very large batch (teardown): the kernel takes one skb per send,
  // bounded by the socket's send buffer.
  constexpr std::size_t chunk = 32 * 1024;
  const std::vector<std::uint8_t>& data = batch.Data();
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  std::size_t at = 0;
  bool ok = true;
  while (at < data.size()) {
    std::size_t size = std::min(chunk, data.size() - at);
    // With 32-byte messages, a full chunk of 32768 bytes holds exactly 1024, so each send ends on
    // a message boundary.
    size -= size % kVerdictMessageSize; // whole messages
    ssize_t n;
    do {
      n = sendto(FFd, data.data() + at, size, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel);
    } while (n < 0 && errno == EINTR);
    // A failed chunk does not stop the rest: later chunks are still sent, and the result only
    // records that one failed.
    if (n < 0) ok = false;
    at += size;
  }
  return ok;
}

} // namespace Platform::Divert::Linux
