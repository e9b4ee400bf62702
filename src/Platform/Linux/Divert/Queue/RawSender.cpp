/*
 * Sends packets that the queue layer took out of the kernel back onto the network, through one raw
 * socket per IP family. Both sockets carry the given mark, so the OUT chain returns these packets
 * instead of queueing them again. Send first works out how much scratch space the packets with
 * unconfirmed checksums need and sizes the buffer once. It then copies those packets and fills in
 * their checksums, builds one sendmmsg message per packet addressed to the IP header's
 * destination, and sends the IPv4 batch before the IPv6 one.
 */
#include "Platform/Linux/Divert/Queue/RawSender.h"

#include "Common/Exceptions.h"
#include "Platform/Linux/Divert/Queue/PacketChecksum.h"

#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Platform::Divert::Linux {

namespace {

// IPPROTO_RAW means each buffer already holds a complete IP header. If SO_MARK fails, the socket
// is closed before throwing, so the descriptor does not leak.
int OpenRaw(int family, std::uint32_t mark) {
  const int fd = socket(family, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_RAW);
  if (fd < 0) Common::RaiseLastOSError(family == AF_INET ? "Raw IPv4 socket" : "Raw IPv6 socket");
  if (setsockopt(fd, SOL_SOCKET, SO_MARK, &mark, sizeof mark) != 0) {
    const int error = errno;
    close(fd);
    throw Common::EOSError("SO_MARK on a raw socket", error);
  }
  // Bursts of a whole engine batch; rmem/wmem_max is small, the FORCE form is not capped.
  const int size = 4 << 20;
  // SO_SNDBUFFORCE needs CAP_NET_ADMIN; without that, the capped SO_SNDBUF form is tried and its
  // result is ignored.
  if (setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &size, sizeof size) != 0)
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  return fd;
}

// IPv6 has no header checksum, so IPChecksum only matters for IPv4. Either transport flag counts,
// because ShapingQueue clears the one that does not match the parsed protocol.
bool ChecksumsKnownRight(const WINDIVERT_ADDRESS& addr, const std::uint8_t* data) {
  const bool ipv6 = (data[0] >> 4) == 6;
  if (!ipv6 && !addr.IPChecksum) return false;
  return addr.TCPChecksum || addr.UDPChecksum;
}

} // namespace

TRawSender::TRawSender(std::uint32_t mark) {
  FSocket4 = OpenRaw(AF_INET, mark);
  // A constructor that throws runs no destructor, so the IPv4 socket has to be closed here by
  // hand.
  try {
    FSocket6 = OpenRaw(AF_INET6, mark);
  } catch (...) {
    close(FSocket4);
    throw;
  }
}

TRawSender::~TRawSender() {
  close(FSocket4);
  close(FSocket6);
}

std::size_t TRawSender::Send(std::span<const TSendPacket* const> packets) {
  // Copies first (the scratch buffer must not move while messages point into it).
  std::size_t scratchSize = 0;
  for (const TSendPacket* packet : packets)
    if (!ChecksumsKnownRight(*packet->Addr, packet->Data)) scratchSize += packet->Length;
  // The buffer only grows and is sized before any copy, so pointers into it stay valid. For
  // example, packets of 1,500 and 60 bytes that both need checksums make it at least 1,560 bytes.
  if (FScratch.size() < scratchSize) FScratch.resize(scratchSize);

  struct TTarget {
    sockaddr_storage Addr;
    iovec Io;
  };
  // targets is sized once and never resized, because each message's msg_name and msg_iov point
  // into it.
  std::vector<TTarget> targets(packets.size());
  std::vector<mmsghdr> messages4, messages6;
  messages4.reserve(packets.size());
  messages6.reserve(packets.size());
  std::size_t used = 0;
  for (std::size_t i = 0; i < packets.size(); ++i) {
    const TSendPacket& packet = *packets[i];
    TTarget& target = targets[i];
    const std::uint8_t* data = packet.Data;
    if (!ChecksumsKnownRight(*packet.Addr, packet.Data)) {
      std::uint8_t* copy = FScratch.data() + used;
      std::memcpy(copy, packet.Data, packet.Length);
      used += packet.Length;
      FillChecksums(copy, packet.Length);
      data = copy;
    }
    target.Io = {const_cast<std::uint8_t*>(data), packet.Length};
    std::memset(&target.Addr, 0, sizeof target.Addr);
    mmsghdr message{};
    message.msg_hdr.msg_name = &target.Addr;
    message.msg_hdr.msg_iov = &target.Io;
    message.msg_hdr.msg_iovlen = 1;
    // The version nibble picks the family: the IPv4 destination sits at byte 16 of the header, the
    // IPv6 one at byte 24.
    if ((data[0] >> 4) == 4) {
      auto* to = reinterpret_cast<sockaddr_in*>(&target.Addr);
      to->sin_family = AF_INET;
      std::memcpy(&to->sin_addr, data + 16, 4);
      message.msg_hdr.msg_namelen = sizeof(sockaddr_in);
      messages4.push_back(message);
    } else {
      auto* to = reinterpret_cast<sockaddr_in6*>(&target.Addr);
      to->sin6_family = AF_INET6;
      std::memcpy(&to->sin6_addr, data + 24, 16);
      // A link-local destination does not name an interface on its own, so the scope id comes from
      // the packet record's interface index.
      if (IN6_IS_ADDR_LINKLOCAL(&to->sin6_addr) || IN6_IS_ADDR_MC_LINKLOCAL(&to->sin6_addr))
        to->sin6_scope_id = packet.Addr->Network.IfIdx;
      message.msg_hdr.msg_namelen = sizeof(sockaddr_in6);
      messages6.push_back(message);
    }
  }

  std::size_t sent = 0;
  // sendmmsg may accept only part of the array, so each family loops, advancing done by however
  // many were sent.
  for (auto [fd, messages] : {std::pair{FSocket4, &messages4}, std::pair{FSocket6, &messages6}}) {
    std::size_t done = 0;
    while (done < messages->size()) {
      const int n = sendmmsg(fd, messages->data() + done, static_cast<unsigned>(messages->size() - done), 0);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
        sent += static_cast<std::size_t>(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        // The first packet left was refused (no route, too big): it is lost, the rest go on.
        ++done;
      }
    }
  }
  return sent;
}

} // namespace Platform::Divert::Linux
