#pragma once

// A NETWORK layer handle in sniff mode: copies of this namespace's TCP and UDP packets
// from a packet ring (see PacketRing.h); the packets themselves go on at once.
//
// Receive: blocks until the kernel hands over a block of the ring, then returns up to
// maxRecords packets (as the engine's filter selects them, evaluated here on the captured
// headers) back to back as SniffedPacket.h describes: captured bytes, zeros for the rest,
// so the engine counts the original lengths; with WINDIVERT_FLAG_HEADERS the captured
// bytes only, each packet's length in its record. A packet left over when the buffer or the
// record array is full waits in the ring for the next call. Records: NETWORK layer,
// event 0, Sniffed, Outbound from the packet type (PACKET_OUTGOING), IPv6, Loopback 0
// (loopback devices are not captured), Network.IfIdx = the interface index, Timestamp =
// CLOCK_MONOTONIC milliseconds when the batch was read (the sim's clock;
// Platform::GetTickCount64).
//
// Ports of a bridge, bond, team or VRF are skipped: their packets are seen again on the
// master device, and counted there (see PortLinks.h).
//
// Shutdown (receive): the ring's program is replaced by one that drops everything;
// receives return what the ring still holds, then fail with ERROR_NO_DATA. Close wakes a
// receive blocked in another thread (ERROR_OPERATION_ABORTED); the socket and ring go
// when the last reference does (the layer keeps one for each call in progress).
//
// A SEND_ONLY handle has no ring (the engine opens one in sniff mode and never sends
// through it): SendEx succeeds at once without doing anything, since a sniffed packet
// has already gone on. An overlapped receive completes before the call returns.
//
// Threads: RecvEx and SendEx from one thread at a time; Shutdown and Close from any.

#include "Platform/Divert/DivertBackend.h"
#include "Platform/Linux/Divert/Sniff/PacketRing.h"
#include "Platform/Linux/Divert/Sniff/PortLinks.h"

#include <atomic>
#include <memory>

namespace Platform::Divert::Linux {

class TSniffHandle final : public IDivertHandle {
public:
  // Null after SetLastError when the capture cannot be opened.
  static IDivertHandlePtr Open(TDivertFilterPtr filter, UINT64 flags);
  ~TSniffHandle() override;

  bool RecvEx(void* packet, UINT packetLen, UINT* recvLen, WINDIVERT_ADDRESS* addr, UINT maxRecords, UINT* records,
              LPOVERLAPPED overlapped) override;
  bool SendEx(std::span<const TSendPacket> packets, UINT totalLen, UINT* sendLen, LPOVERLAPPED overlapped) override;
  bool Shutdown(WINDIVERT_SHUTDOWN how) override;
  void Close() override;

private:
  TSniffHandle(TDivertFilterPtr filter, UINT64 flags) : FFilter(std::move(filter)), FFlags(flags) {}
  // Moves ready packets into the caller's buffers; see RecvEx. Returns false only for a
  // first packet larger than the buffer (consumed, truncated).
  bool TakeReady(UINT8* out, UINT packetLen, UINT& used, WINDIVERT_ADDRESS* addr, UINT maxRecords, UINT& count);
  void Wake() const;

  const TDivertFilterPtr FFilter;
  const UINT64 FFlags;
  std::unique_ptr<TPacketRing> FRing; // null for SEND_ONLY; read position owned by the receiving thread
  std::unique_ptr<TPortLinks> FPortLinks; // with FRing; used by the receiving thread
  INT64 FLinksReadMs = -1000;             // receiving thread: when FPortLinks last read its news
  int FWakeFd = -1;                   // eventfd: Shutdown and Close wake a blocked receive
  std::atomic<bool> FRecvShut{false};
  std::atomic<bool> FSendShut{false};
  std::atomic<bool> FClosed{false};
};

} // namespace Platform::Divert::Linux
