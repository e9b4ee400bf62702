#include "Core/Threads/EnqueueThread.h"

#include "Core/Buffers.h"
#include "Core/Logger.h"
#include "Core/ProcessTable/ProcessDictionary.h"
#include "Core/Threads/PacketFlow.h"
#include "Platform/Clock.h"

#include <cstring>
#include <exception>
#include <pthread.h>
#include <memory>
#include <mutex>

namespace Core {

using namespace Platform::Divert;

static_assert(TEnqueueThread::PacketBufferSize == 1'049'200);
static_assert(TEnqueueThread::AddrBufferSize == 20'320);

TEnqueueThread::TEnqueueThread(TProcessDictionary& ProcessDictionary, TSettings& Settings, TDatabase& Database,
                               TLogger& Logger)
    : TQueueThread(ProcessDictionary, Settings, Database, Logger) {
  OpenHandle();
  Start();
}

TEnqueueThread::~TEnqueueThread() noexcept(false) { TerminateAndWait(); }

void TEnqueueThread::GetParams(WINDIVERT_LAYER& Layer, INT16& Priority, UINT64& Flags) const {
  Layer = WINDIVERT_LAYER_NETWORK;
  Priority = 0;
  // Copies are counted, never sent on: their headers are all this thread reads.
  Flags = (FSniffMode ? WINDIVERT_FLAG_SNIFF | WINDIVERT_FLAG_RECV_ONLY : WINDIVERT_FLAG_RECV_ONLY) |
          WINDIVERT_FLAG_HEADERS;
}

std::string TEnqueueThread::GetFilter() const { return "!impostor && " + TQueueThread::GetFilter(); }

void TEnqueueThread::Execute() {
  // Named for top -H and perf; otherwise it carries the name of the thread that made it.
  pthread_setname_np(pthread_self(), "QLEnqueue");
  try {
    const std::unique_ptr<std::uint8_t[]> packets(new std::uint8_t[PacketBufferSize]);
    const std::unique_ptr<WINDIVERT_ADDRESS[]> addrs(new WINDIVERT_ADDRESS[MaxBatch]);
    while (!Terminated()) {
      UINT recvLen = 0;
      UINT addrLen = AddrBufferSize;
      if (!WinDivertRecvEx(FWinDivert, packets.get(), PacketBufferSize, &recvLen, 0, addrs.get(), &addrLen,
                           nullptr)) {
        // ERROR_NO_DATA: the handle was shut down, Terminated() ends the loop.
        const UINT32 error = GetLastError();
        if (error != ERROR_NO_DATA) LogLimitedError(FormatText("RecvEx() failed with error %u", error));
        continue;
      }
      if (ProcessBatch(packets.get(), recvLen, addrs.get(), addrLen / static_cast<UINT>(sizeof(WINDIVERT_ADDRESS))))
        FNewPacket->Set();
    }
  } catch (const std::exception& e) {
    FLogger.LogFatal(e.what());
  }
}

bool TEnqueueThread::ProcessBatch(std::uint8_t* Buffer, UINT RecvLen, const WINDIVERT_ADDRESS* Addrs, UINT Records) {
  // Parsing, hashing and (shaping) copying happen outside the table lock; the lock is then
  // taken once for the whole batch rather than once per packet, which keeps the shaping
  // tick and the command handlers from queueing behind hundreds of short lock hand-overs.
  TParsedPacket parsed[MaxBatch];
  UINT count = 0;
  std::uint8_t* packet = Buffer;
  UINT remaining = RecvLen;
  for (UINT index = 0; index < Records && index < MaxBatch && packet != nullptr && remaining > 0; ++index) {
    PWINDIVERT_IPHDR ipHdr = nullptr;
    PWINDIVERT_IPV6HDR ipv6Hdr = nullptr;
    UINT8 protocol = 0;
    PWINDIVERT_TCPHDR tcpHdr = nullptr;
    PWINDIVERT_UDPHDR udpHdr = nullptr;
    void* next = nullptr;
    UINT nextLen = 0;
    if (!WinDivertHelperParsePacket(packet, remaining, &ipHdr, &ipv6Hdr, &protocol, nullptr, nullptr, &tcpHdr,
                                    &udpHdr, nullptr, nullptr, &next, &nextLen))
      break;
    parsed[count++] = {packet, remaining - nextLen, PacketFlowHash(ipHdr, ipv6Hdr, protocol, tcpHdr, udpHdr),
                       &Addrs[index]};
    packet = static_cast<std::uint8_t*>(next);
    remaining = nextLen;
  }
  if (FSniffMode) {
    const std::uint64_t nowMs = Platform::GetTickCount64();
    std::lock_guard lock(FProcessDictionary);
    for (UINT i = 0; i < count; ++i)
      AccountPacket(parsed[i].Packet, parsed[i].Length, parsed[i].Hash, *parsed[i].Addr, nowMs);
    return false;
  }

  // Shaping mode: the layer diverts only what the engine holds (see TDequeueThread) and
  // copies the rest, which is counted here like sniffed traffic.
  const std::uint64_t tickCount = Platform::GetTickCount64();
  const auto now = static_cast<std::uint32_t>(tickCount);
  for (UINT i = 0; i < count; ++i) {
    if (parsed[i].Addr->Sniffed) continue;
    PDataBuffer& buffer = FBatchBuffers[i];
    buffer = TDataBuffer::Allocate(static_cast<std::int32_t>(parsed[i].Length));
    buffer->Addr = *parsed[i].Addr;
    buffer->Hash = parsed[i].Hash;
    buffer->Time = now;
    std::memcpy(buffer->Data, parsed[i].Packet, parsed[i].Length);
  }
  bool wake = false;
  {
    std::lock_guard lock(FProcessDictionary);
    for (UINT i = 0; i < count; ++i) {
      if (parsed[i].Addr->Sniffed)
        AccountPacket(parsed[i].Packet, parsed[i].Length, parsed[i].Hash, *parsed[i].Addr, tickCount);
      else
        wake = EnqueuePacket(FBatchBuffers[i], now) || wake;
    }
  }
  // Packets the table did not take (blocked process, full queue) are freed, and so
  // released to the layer, after the lock is gone.
  for (UINT i = 0; i < count; ++i) FBatchBuffers[i].reset();
  return wake;
}

bool TEnqueueThread::EnqueuePacket(PDataBuffer& Buffer, std::uint32_t NowMs) {
  const std::uint64_t hash = Buffer->Hash;
  if (hash != 0) {
    Platform::TProcessId processId = 0;
    if (FProcessDictionary.FlowHash().TryGetValue(hash, processId)) {
      TProcessItem* item = FProcessDictionary.GetItem(processId);
      if (item != nullptr && !item->Skipped()) {
        TShapingParams& params = FProcessDictionary.EffectiveParams(*item);
        if (params.CtrlType() == Common::ctBlocked) return false;
        const bool outbound = Buffer->Addr.Outbound != 0;
        TDataBufferQueue& queue = outbound ? item->SendQueue() : item->RecvQueue();
        if (queue.Count() >= TProcessDictionary::MaxProcessQueueCount) return false;
        queue.Enqueue(std::move(Buffer));
        FProcessDictionary.PacketQueued();
        // Behind other packets it leaves after them; a head that may not leave yet (no
        // tokens, its delay not over) waits for a tick, which wakes the re-inject thread
        // every millisecond while anything is queued. Waking it for every packet of a
        // limited flow would cost a wake-up each and release nothing.
        return queue.Count() == 1 &&
               (outbound ? params.CanDequeueSend(queue.Head(), NowMs) : params.CanDequeueRecv(queue.Head(), NowMs));
      }
    }
  }
  TDataBufferQueue& passQueue = FProcessDictionary.PassQueue();
  if (passQueue.Count() >= TProcessDictionary::MaxPassQueueCount) return false;
  passQueue.Enqueue(std::move(Buffer));
  FProcessDictionary.PacketQueued();
  return true;
}

void TEnqueueThread::AccountPacket(const std::uint8_t* Packet, UINT Length, std::uint64_t Hash,
                                   const WINDIVERT_ADDRESS& Addr, std::uint64_t NowMs) {
  // A copy cut to its headers carries its packet's length.
  const std::uint64_t counted = Addr.Sniffed && Addr.Reserved2 != 0 ? Addr.Reserved2 : Length;
  TConnectionItem* connection = FProcessDictionary.AccountFlowBytes(Hash, Addr.Outbound != 0, counted, NowMs);
  if (connection != nullptr && Addr.Outbound) connection->GetHostName(Packet, static_cast<int>(Length));
}

} // namespace Core
