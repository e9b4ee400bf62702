// The NETWORK layer in shaping mode: handles on the process's netfilter queues (see
// ShapingQueue.h for what happens to each packet).

#include "Platform/Linux/Divert/LinuxLayers.h"
#include "Platform/Linux/Divert/Queue/ShapingQueue.h"
#include "Platform/Linux/Divert/Sniff/SniffedPacket.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace Platform::Divert::Linux {

namespace {

class TQueueHandle final : public IDivertHandle {
public:
  TQueueHandle(TShapingQueuePtr queue, TDivertFilterPtr filter, UINT64 flags, int wake)
      : FQueue(std::move(queue)), FFilter(std::move(filter)), FFlags(flags), FWake(wake) {}

  ~TQueueHandle() override {
    // A handle dropped without WinDivertClose still leaves the queue.
    Close();
    if (FWake >= 0) close(FWake);
  }

  bool RecvEx(void* packet, UINT packetLen, UINT* recvLen, WINDIVERT_ADDRESS* addr, UINT maxRecords, UINT* records,
              LPOVERLAPPED overlapped) override;
  bool SendEx(std::span<const TSendPacket> packets, UINT totalLen, UINT* sendLen, LPOVERLAPPED overlapped) override;
  bool Shutdown(WINDIVERT_SHUTDOWN how) override;
  void Close() override;
  bool DivertProcesses(std::span<const TDivertChoice> choices, bool all) override {
    return FQueue->DivertProcesses(choices, all);
  }

private:
  bool Receives() const { return (FFlags & WINDIVERT_FLAG_SEND_ONLY) == 0; }
  void Wake() const {
    const std::uint64_t one = 1;
    if (FWake >= 0) (void)!write(FWake, &one, sizeof one);
  }
  // FQueue->ReadLock() held: hands out pending packets.
  bool Deliver(void* packet, UINT packetLen, UINT* recvLen, WINDIVERT_ADDRESS* addr, UINT maxRecords, UINT* records,
               LPOVERLAPPED overlapped);

  const TShapingQueuePtr FQueue;
  const TDivertFilterPtr FFilter;
  const UINT64 FFlags;
  const int FWake; // eventfd: a blocked receive returns (shutdown, close); -1 for sending handles
  std::atomic<bool> FRecvShut{false};
  std::atomic<bool> FSendShut{false};
  std::atomic<bool> FClosed{false};
  std::atomic<bool> FLeft{false};
  // Guarded by FQueue->ReadLock(): read from the socket, not yet handed out.
  std::vector<TQueuedPacket> FPending;
  std::size_t FPendingPos = 0;
};

bool TQueueHandle::RecvEx(void* packet, UINT packetLen, UINT* recvLen, WINDIVERT_ADDRESS* addr, UINT maxRecords,
                          UINT* records, LPOVERLAPPED overlapped) {
  *recvLen = 0;
  *records = 0;
  if (!Receives()) {
    SetLastError(ERROR_ACCESS_DENIED, "The handle was opened SEND_ONLY.");
    return false;
  }
  std::lock_guard readLock(FQueue->ReadLock());
  for (;;) {
    if (FClosed) {
      SetLastError(ERROR_OPERATION_ABORTED);
      return false;
    }
    if (FPendingPos < FPending.size())
      return Deliver(packet, packetLen, recvLen, addr, maxRecords, records, overlapped);
    FPending.clear();
    FPendingPos = 0;
    if (FRecvShut) {
      // What is still on the sockets goes out first.
      if (FQueue->ReadBatch(*FFilter, FPending)) continue;
      SetLastError(ERROR_NO_DATA);
      return false;
    }
    // Waits first and then reads only what is ready: poll returns at once when a socket
    // still holds packets, and every system call counts at a few thousand wake-ups a second
    // (reading both sockets before each wait was four calls, mostly finding nothing).
    pollfd waits[3] = {{FQueue->SocketFd(), POLLIN, 0}, {FQueue->LogFd(), POLLIN, 0}, {FWake, POLLIN, 0}};
    if (poll(waits, 3, -1) < 0) {
      if (errno == EINTR) continue;
      SetLastError(ERROR_NOT_ENOUGH_MEMORY, std::string("poll on the netfilter queue failed: ") + std::strerror(errno));
      return false;
    }
    // An error (lost messages) is read as well: the read goes on after it.
    const bool queueReady = (waits[0].revents & (POLLIN | POLLERR)) != 0;
    const bool logReady = (waits[1].revents & (POLLIN | POLLERR)) != 0;
    if (queueReady || logReady) FQueue->ReadBatch(*FFilter, FPending, queueReady, logReady);
  }
}

bool TQueueHandle::Deliver(void* packet, UINT packetLen, UINT* recvLen, WINDIVERT_ADDRESS* addr, UINT maxRecords,
                           UINT* records, LPOVERLAPPED overlapped) {
  auto* out = static_cast<std::uint8_t*>(packet);
  UINT used = 0;
  UINT count = 0;
  while (FPendingPos < FPending.size() && count < maxRecords) {
    const TQueuedPacket& head = FPending[FPendingPos];
    if (head.Addr.Sniffed && (FFlags & WINDIVERT_FLAG_HEADERS) != 0 && out != nullptr) {
      // A copy, cut to its headers: the packet's length goes in the record.
      const TCapturedPacket captured{head.Data, head.Captured, head.Length};
      const UINT size = ShortCopyLength(captured, head.Length);
      if (size <= packetLen - used) {
        addr[count] = head.Addr;
        addr[count++].Reserved2 = WriteShortCopy(captured, head.Length, out + used);
        used += size;
        ++FPendingPos;
        continue;
      }
      if (count > 0) break; // waits for the next call
      // A buffer too small for even the headers: reported below as for any packet.
    }
    if (count > 0 && (out == nullptr || head.Length > packetLen - used)) break;
    if (out != nullptr && head.Length > packetLen) {
      // The first packet does not fit: its first bytes go out with the error and the
      // packet itself goes on, since the caller gets no whole packet to re-inject.
      const UINT copied = packetLen;
      if (copied > 0) std::memcpy(out, head.Data, std::min(copied, head.Captured));
      if (copied > head.Captured) std::memset(out + head.Captured, 0, copied - head.Captured);
      addr[0] = head.Addr;
      addr[0].Reserved2 = 0;
      FQueue->PassOn(std::span<const TQueuedPacket>(&head, 1));
      ++FPendingPos;
      *recvLen = copied;
      *records = 1;
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return false;
    }
    if (out != nullptr) {
      if (head.Addr.Sniffed) {
        WriteSniffedCopy({head.Data, head.Captured, head.Length}, head.Length, out + used, head.Length);
      } else {
        // A held packet's headers; the kernel keeps its bytes and re-injects them itself.
        std::memcpy(out + used, head.Data, head.Captured);
        std::memset(out + used + head.Captured, 0, head.Length - head.Captured);
      }
      used += head.Length;
    }
    addr[count++] = head.Addr;
    ++FPendingPos;
    // Without a buffer, one record per call (the caller takes the reference with it).
    if (out == nullptr) break;
  }
  *recvLen = used;
  *records = count;
  if (overlapped) CompleteOverlapped(overlapped, used);
  return true;
}

bool TQueueHandle::SendEx(std::span<const TSendPacket> packets, UINT totalLen, UINT* sendLen, LPOVERLAPPED overlapped) {
  if ((FFlags & WINDIVERT_FLAG_RECV_ONLY) != 0) {
    SetLastError(ERROR_ACCESS_DENIED, "The handle was opened RECV_ONLY.");
    return false;
  }
  if (FSendShut || FClosed) {
    SetLastError(ERROR_NO_DATA);
    return false;
  }
  if (!FQueue->Reinject(packets)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY, std::string("Verdicts to the netfilter queue failed: ") + std::strerror(errno));
    return false;
  }
  if (overlapped) CompleteOverlapped(overlapped, totalLen);
  if (sendLen) *sendLen = totalLen;
  return true;
}

bool TQueueHandle::Shutdown(WINDIVERT_SHUTDOWN how) {
  if ((how & WINDIVERT_SHUTDOWN_SEND) != 0) FSendShut = true;
  if ((how & WINDIVERT_SHUTDOWN_RECV) != 0 && Receives() && !FRecvShut.exchange(true)) {
    // The blocked receive first; then nothing new is queued, and what was queued already
    // is still handed out by the receives that follow.
    Wake();
    FQueue->StopQueueing();
  }
  return true;
}

void TQueueHandle::Close() {
  if (FClosed.exchange(true)) return;
  if (Receives()) {
    Wake();
    std::lock_guard readLock(FQueue->ReadLock());
    FQueue->LetThrough(std::span<const TQueuedPacket>(FPending.data() + FPendingPos, FPending.size() - FPendingPos));
    FPending.clear();
    FPendingPos = 0;
  }
  FQueue->Leave(Receives());
}

} // namespace

IDivertHandlePtr OpenQueueHandle(TDivertFilterPtr filter, INT16 priority, UINT64 flags) {
  (void)priority; // one receiving handle per queue: nothing to order
  if ((flags & WINDIVERT_FLAG_DROP) != 0) {
    SetLastError(ERROR_NOT_SUPPORTED, "The linux shaping layer does not offer the DROP flag.");
    return nullptr;
  }
  const bool receives = (flags & WINDIVERT_FLAG_SEND_ONLY) == 0;
  int wake = -1;
  if (receives) {
    wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY, std::string("eventfd: ") + std::strerror(errno));
      return nullptr;
    }
  }
  TShapingQueuePtr queue = TShapingQueue::Join(*filter, receives);
  if (!queue) {
    if (wake >= 0) close(wake);
    return nullptr;
  }
  return std::make_shared<TQueueHandle>(std::move(queue), std::move(filter), flags, wake);
}

void ReleaseQueuedPacket(const WINDIVERT_ADDRESS& addr) { TShapingQueue::ReleasePacket(addr); }

} // namespace Platform::Divert::Linux
