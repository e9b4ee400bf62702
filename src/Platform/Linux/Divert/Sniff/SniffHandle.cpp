#include "Platform/Linux/Divert/Sniff/SniffHandle.h"

#include "Platform/Clock.h"
#include "Platform/Linux/Divert/Sniff/PortLinks.h"
#include "Platform/Linux/Divert/Sniff/SniffProgram.h"
#include "Platform/Linux/Divert/Sniff/SniffedPacket.h"

#include <cerrno>
#include <cstring>

#include <sys/eventfd.h>
#include <unistd.h>

namespace Platform::Divert::Linux {

namespace {

// How often a receive reads the news of the interfaces (ms).
constexpr INT64 kLinksReadMs = 20;

// After a shutdown, how long a receive waits for the block the kernel was filling to be
// handed over (its retire timer, with room for a busy machine) before it gives up on it.
constexpr int kDrainWaitMs = 1000;

} // namespace

IDivertHandlePtr TSniffHandle::Open(TDivertFilterPtr filter, UINT64 flags) {
  std::shared_ptr<TSniffHandle> handle(new TSniffHandle(std::move(filter), flags));
  if ((flags & WINDIVERT_FLAG_SEND_ONLY) != 0) return handle;

  handle->FWakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (handle->FWakeFd < 0) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY, std::string("Wake-up event not created: ") + std::strerror(errno));
    return nullptr;
  }
  std::string error;
  handle->FPortLinks = TPortLinks::Open(error);
  if (!handle->FPortLinks) {
    SetLastError(ERROR_NOT_SUPPORTED, error);
    return nullptr;
  }
  handle->FRing = TPacketRing::Open(BuildSniffProgram());
  if (!handle->FRing) return nullptr;
  return handle;
}

TSniffHandle::~TSniffHandle() {
  if (FWakeFd >= 0) ::close(FWakeFd);
}

void TSniffHandle::Wake() const {
  if (FWakeFd < 0) return;
  const std::uint64_t one = 1;
  // Fails only when the counter is about to overflow: the receiver is awake then anyway.
  [[maybe_unused]] const ssize_t written = ::write(FWakeFd, &one, sizeof one);
}

bool TSniffHandle::TakeReady(UINT8* out, UINT packetLen, UINT& used, WINDIVERT_ADDRESS* addr, UINT maxRecords,
                             UINT& count) {
  const INT64 now = static_cast<INT64>(Platform::GetTickCount64());
  // Links change rarely: looking for their news at most every few milliseconds saves a
  // system call per batch on a busy link.
  if (now - FLinksReadMs >= kLinksReadMs || now < FLinksReadMs) {
    FPortLinks->Update();
    FLinksReadMs = now;
  }
  while (count < maxRecords) {
    const tpacket3_hdr* frame = FRing->Current();
    if (frame == nullptr) return true;
    const sockaddr_ll* link = TPacketRing::LinkAddress(frame);
    if (FPortLinks->IsPort(link->sll_ifindex)) {
      FRing->Advance(); // its master's copy is the one counted
      continue;
    }
    const TCapturedPacket captured{TPacketRing::FrameData(frame), frame->tp_snaplen, frame->tp_len};

    WINDIVERT_ADDRESS record{};
    record.Timestamp = now;
    record.Layer = WINDIVERT_LAYER_NETWORK;
    record.Event = WINDIVERT_EVENT_NETWORK_PACKET;
    record.Sniffed = 1;
    record.Outbound = link->sll_pkttype == PACKET_OUTGOING ? 1 : 0;
    record.IPv6 = captured.CapturedLen > 0 && (captured.Data[0] >> 4) == 6 ? 1 : 0;
    record.Network.IfIdx = static_cast<UINT32>(link->sll_ifindex);

    const UINT length = SniffedLength(captured);
    TFilterFields fields;
    if (length == 0 || !SniffedFields(captured, length, record, fields) || !FFilter->Match(fields)) {
      FRing->Advance();
      continue;
    }
    if (out == nullptr) {
      // No buffer: the packet is taken unread, one per call.
      addr[count++] = record;
      FRing->Advance();
      return true;
    }
    if ((FFlags & WINDIVERT_FLAG_HEADERS) != 0) {
      // The headers only, and the packet's length in the record.
      const UINT size = ShortCopyLength(captured, length);
      if (size > packetLen - used) {
        if (count > 0) return true;
        // Not even the headers fit: the caller gets no whole copy.
        std::memcpy(out, captured.Data, packetLen);
        used = packetLen;
        addr[count++] = record;
        FRing->Advance();
        return false;
      }
      record.Reserved2 = WriteShortCopy(captured, length, out + used);
      used += size;
      addr[count++] = record;
      FRing->Advance();
      continue;
    }
    if (length > packetLen - used) {
      if (count > 0) return true; // waits in the ring for the next call
      WriteSniffedCopy(captured, length, out, packetLen);
      used = packetLen;
      addr[count++] = record;
      FRing->Advance();
      return false;
    }
    WriteSniffedCopy(captured, length, out + used, length);
    used += length;
    addr[count++] = record;
    FRing->Advance();
  }
  return true;
}

bool TSniffHandle::RecvEx(void* packet, UINT packetLen, UINT* recvLen, WINDIVERT_ADDRESS* addr, UINT maxRecords,
                          UINT* records, LPOVERLAPPED overlapped) {
  *recvLen = 0;
  *records = 0;
  if (!FRing) {
    SetLastError(ERROR_ACCESS_DENIED, "The handle was opened SEND_ONLY.");
    return false;
  }

  auto* out = static_cast<UINT8*>(packet);
  UINT used = 0;
  UINT count = 0;
  std::uint64_t drainDeadline = 0;
  for (;;) {
    if (FClosed.load()) {
      SetLastError(ERROR_OPERATION_ABORTED);
      return false;
    }
    const bool whole = TakeReady(out, packetLen, used, addr, maxRecords, count);
    if (count > 0) {
      *recvLen = used;
      *records = count;
      if (!whole) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return false;
      }
      if (overlapped) CompleteOverlapped(overlapped, used);
      return true;
    }

    int timeoutMs = -1;
    if (FRecvShut.load()) {
      // Drained unless the kernel's open block still holds packets from before the shutdown.
      const std::uint64_t now = Platform::GetTickCount64();
      if (drainDeadline == 0) drainDeadline = now + kDrainWaitMs;
      if (!FRing->PendingInOpenBlock() || now >= drainDeadline) {
        SetLastError(ERROR_NO_DATA);
        return false;
      }
      timeoutMs = static_cast<int>(TPacketRing::kRetireMs);
    }
    if (!FRing->Wait(FWakeFd, timeoutMs)) {
      SetLastError(ERROR_OPERATION_ABORTED, std::string("Waiting for packets failed: ") + std::strerror(errno));
      return false;
    }
    std::uint64_t wakes = 0;
    [[maybe_unused]] const ssize_t got = ::read(FWakeFd, &wakes, sizeof wakes); // resets it; EAGAIN when not woken
  }
}

bool TSniffHandle::SendEx(std::span<const TSendPacket>, UINT totalLen, UINT* sendLen, LPOVERLAPPED overlapped) {
  if ((FFlags & WINDIVERT_FLAG_RECV_ONLY) != 0) {
    SetLastError(ERROR_ACCESS_DENIED, "The handle was opened RECV_ONLY.");
    return false;
  }
  if (FSendShut.load()) {
    SetLastError(ERROR_NO_DATA);
    return false;
  }
  // A sniffed packet went on when it was copied; there is nothing to inject.
  if (overlapped) CompleteOverlapped(overlapped, totalLen);
  if (sendLen) *sendLen = totalLen;
  return true;
}

bool TSniffHandle::Shutdown(WINDIVERT_SHUTDOWN how) {
  if ((how & WINDIVERT_SHUTDOWN_SEND) != 0) FSendShut.store(true);
  if ((how & WINDIVERT_SHUTDOWN_RECV) != 0 && !FRecvShut.exchange(true) && FRing) {
    // Stops the kernel storing packets; what the ring holds is still read.
    FRing->Attach(BuildDropAllProgram());
    Wake();
  }
  return true;
}

void TSniffHandle::Close() {
  if (FClosed.exchange(true)) return;
  if (FRing) FRing->Attach(BuildDropAllProgram());
  Wake();
}

} // namespace Platform::Divert::Linux
