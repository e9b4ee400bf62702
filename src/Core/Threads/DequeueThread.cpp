#include "Core/Threads/DequeueThread.h"

#include "Common/Exceptions.h"
#include "Common/Types/NamedEvent.h"
#include "Core/Logger.h"
#include "Core/ProcessTable/ProcessDictionary.h"
#include "Platform/Clock.h"

#include <exception>
#include <pthread.h>
#include <mutex>

namespace Core {

using namespace Platform::Divert;

namespace {

constexpr const char* kDequeueThreadUnit = "Core.Threads";

constexpr Common::TPriority kServiceOrder[] = {Common::prHigh, Common::prNormal, Common::prLow};

} // namespace

TDequeueThread::TDequeueThread(TProcessDictionary& ProcessDictionary, TSettings& Settings, TDatabase& Database,
                               TLogger& Logger)
    : TQueueThread(ProcessDictionary, Settings, Database, Logger),
      FNewTokens(Common::OpenNamedEvent(NewTokensEventName)) {
  FOverlapped.hEvent = &FIoComplete;
  // A pass holds at most 255 buffers; more only pile up after failed sends.
  FPendingBuffers.reserve(WINDIVERT_BATCH_MAX + 1);
  OpenHandle();
  Start();
}

TDequeueThread::~TDequeueThread() noexcept(false) { TerminateAndWait(); }

void TDequeueThread::GetParams(WINDIVERT_LAYER& Layer, INT16& Priority, UINT64& Flags) const {
  Layer = WINDIVERT_LAYER_NETWORK;
  Priority = -1;
  Flags = FSniffMode ? WINDIVERT_FLAG_SNIFF | WINDIVERT_FLAG_SEND_ONLY : WINDIVERT_FLAG_SEND_ONLY;
}

bool TDequeueThread::PriorityAllowed(Common::TPriority Priority, const TPrioStat& PrioStat) {
  const std::uint64_t high = PrioStat[Common::prHigh];
  const std::uint64_t normal = PrioStat[Common::prNormal];
  const std::uint64_t low = PrioStat[Common::prLow];
  switch (Priority) {
    case Common::prHigh:
      return true;
    case Common::prNormal:
      return high == 0 || normal * 5 < high;
    case Common::prLow:
      return (high == 0 || low * 10 < high) && (normal == 0 || low * 5 < normal);
  }
  return false;
}

void TDequeueThread::Execute() {
  pthread_setname_np(pthread_self(), "QLDequeue");
  if (FSniffMode) return;
  try {
    TMemoryStreamEx dataStream;
    TMemoryStreamEx addrStream;
    Common::TEvent* const events[] = {FNewPacket.get(), FNewTokens.get(), &FShutdown};
    for (;;) {
      if (Common::WaitForAnyEvent(events, Common::TEvent::Infinite) < 0) break;
      // Read once per pass: a pass that saw the request is the final one, whatever
      // arrives while it runs.
      const bool terminating = Terminated();
      ScheduleBatch(dataStream, addrStream, terminating);
      if (dataStream.Size() != 0 && addrStream.Size() != 0) SendBatch(dataStream, addrStream, terminating);
      if (FDiversionPending && !terminating) ApplyDiversion();
      dataStream.Clear();
      addrStream.Clear();
      if (terminating) break;
    }
  } catch (const std::exception& e) {
    FLogger.LogFatal(e.what());
  }
}

void TDequeueThread::ScheduleBatch(TMemoryStreamEx& DataStream, TMemoryStreamEx& AddrStream, bool Terminating) {
  std::lock_guard lock(FProcessDictionary);
  // Read under the lock: every queued packet was then stamped before it, so no age comes
  // out negative.
  const std::uint64_t tickCount = Platform::GetTickCount64();
  FDiversionPending = tickCount >= FDiversionRetryMs && DiversionChanged();
  if (tickCount - FTimeStamp >= PriorityWindowMs) {
    FTimeStamp = tickCount;
    FPrioStat.fill(0);
  }
  // The capture clock of TDataBuffer::Time (the same source, 32 bits).
  const std::uint32_t nowMs = static_cast<std::uint32_t>(tickCount);

  int n = 0;
  for (const Common::TPriority priority : kServiceOrder) {
    if (!Terminating && !PriorityAllowed(priority, FPrioStat)) continue;
    for (TProcessItem* item : FProcessDictionary.Values()) {
      if (item->Priority() != priority) continue;
      TShapingParams& params = FProcessDictionary.EffectiveParams(*item);
      TDataBufferQueue& recvQueue = item->RecvQueue();
      TDataBufferQueue& sendQueue = item->SendQueue();
      while (n < MaxBatch && (Terminating || params.CanDequeueRecv(recvQueue.Head(), nowMs) ||
                              params.CanDequeueSend(sendQueue.Head(), nowMs))) {
        bool taken = false;
        std::int32_t size = 0;
        std::uint64_t hash = 0;
        if ((Terminating || params.CanDequeueRecv(recvQueue.Head(), nowMs)) &&
            TakePacket(recvQueue, DataStream, AddrStream, size, hash)) {
          FPrioStat[priority] += static_cast<std::uint64_t>(size);
          item->AddRecv(static_cast<std::uint64_t>(size));
          params.LowerRecvTokens(size);
          if (TConnectionItem* connection = item->Connections().GetItem(hash))
            connection->AddRecv(static_cast<std::uint64_t>(size));
          ++n;
          taken = true;
        }
        if ((Terminating || params.CanDequeueSend(sendQueue.Head(), nowMs)) &&
            TakePacket(sendQueue, DataStream, AddrStream, size, hash)) {
          FPrioStat[priority] += static_cast<std::uint64_t>(size);
          item->AddSend(static_cast<std::uint64_t>(size));
          params.LowerSendTokens(size);
          if (TConnectionItem* connection = item->Connections().GetItem(hash)) {
            connection->AddSend(static_cast<std::uint64_t>(size));
            // The packet's bytes as just written: the tail of the data stream.
            connection->GetHostName(DataStream.Memory() + DataStream.Size() - static_cast<std::size_t>(size), size);
          }
          ++n;
          taken = true;
        }
        if (Terminating && !taken) break;
      }
    }
  }

  // Packets of no known, shaped process go unshaped. They are counted as they go, for the
  // owner known by now, or tallied until the flow event names one.
  TDataBufferQueue& passQueue = FProcessDictionary.PassQueue();
  std::int32_t size = 0;
  std::uint64_t hash = 0;
  while (n < MaxBatch && TakePacket(passQueue, DataStream, AddrStream, size, hash)) {
    const auto* addr = reinterpret_cast<const WINDIVERT_ADDRESS*>(AddrStream.Memory() + AddrStream.Size()) - 1;
    FProcessDictionary.AccountFlowBytes(hash, addr->Outbound != 0, static_cast<std::uint64_t>(size), tickCount);
    ++n;
  }
}

bool TDequeueThread::DiversionChanged() {
  FWantAll = FProcessDictionary.HoldsAllTraffic(FWanted, FWantedDirections);
  return FWantAll != FDivertAll || FWanted != FDiverted || FWantedDirections != FDivertedDirections;
}

void TDequeueThread::ApplyDiversion() {
  FDiversionPending = false;
  // An empty list is "none" and must not read as "all": never a null pointer for it.
  static const UINT32 none = 0;
  const UINT32* ids = FWantAll ? nullptr : FWanted.empty() ? &none : FWanted.data();
  if (!WinDivertHelperDivertProcessesEx(FWinDivert, ids, FWantedDirections.data(),
                                        FWantAll ? 0 : static_cast<UINT>(FWanted.size()))) {
    // Everything stays diverted as before; tried again in a second.
    FDiversionRetryMs = Platform::GetTickCount64() + 1000;
    LogLimitedError(FormatText("DivertProcesses() failed with error %u", GetLastError()) + ": " +
                    GetLastErrorText());
    return;
  }
  FDivertAll = FWantAll;
  FDiverted.swap(FWanted);
  FDivertedDirections.swap(FWantedDirections);
}

bool TDequeueThread::TakePacket(TDataBufferQueue& Queue, TMemoryStreamEx& DataStream, TMemoryStreamEx& AddrStream,
                                std::int32_t& Size, std::uint64_t& Hash) {
  PDataBuffer buffer = Queue.Dequeue();
  if (!buffer) return false;
  DataStream.Write(buffer->Data, static_cast<std::size_t>(buffer->Size));
  AddrStream.Write(&buffer->Addr, sizeof(buffer->Addr));
  Size = buffer->Size;
  Hash = buffer->Hash;
  FPendingBuffers.push_back(std::move(buffer));
  return true;
}

void TDequeueThread::SendBatch(const TMemoryStreamEx& DataStream, const TMemoryStreamEx& AddrStream,
                               bool Terminating) {
  const UINT dataLen = static_cast<UINT>(DataStream.Size());
  UINT sendLen = 0;
  if (WinDivertSendEx(FWinDivert, DataStream.Memory(), dataLen, &sendLen, 0,
                      reinterpret_cast<const WINDIVERT_ADDRESS*>(AddrStream.Memory()),
                      static_cast<UINT>(AddrStream.Size()), &FOverlapped)) {
    ForgetPendingBuffers();
    if (!Terminating) QL_ASSERT(kDequeueThreadUnit, sendLen == dataLen);
    return;
  }
  const UINT32 error = GetLastError();
  if (error == ERROR_IO_PENDING) {
    ForgetPendingBuffers();
    if (FOverlapped.Internal.load() == STATUS_PENDING) FIoComplete.WaitFor(Common::TEvent::Infinite);
    if (!Terminating) QL_ASSERT(kDequeueThreadUnit, FOverlapped.InternalHigh.load() == dataLen);
    return;
  }
  // The batch is lost; its buffers wait in FPendingBuffers for the next successful send,
  // but the packets are let go now so the backend does not hold them meanwhile.
  for (PDataBuffer& buffer : FPendingBuffers) {
    WinDivertHelperReleasePacket(&buffer->Addr);
    buffer->Addr.Reserved2 = 0;
  }
  LogLimitedError(FormatText("SendEx() failed (%d)", error));
}

void TDequeueThread::ForgetPendingBuffers() {
  // The send settled the packets' references; freeing the buffers must not release them.
  for (PDataBuffer& buffer : FPendingBuffers) buffer->Addr.Reserved2 = 0;
  FPendingBuffers.clear();
}

} // namespace Core
