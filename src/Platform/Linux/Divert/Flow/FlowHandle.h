#pragma once

// The FLOW layer handle of the Linux backend: a queue of flow events filled by a source
// (eBPF programs or conntrack, each with a reader thread of its own) and drained by
// RecvEx, with the sim backend's semantics: a receive blocks until an event is queued and
// returns up to maxRecords of them (no packet bytes); after Shutdown(RECV) the queue is
// drained and then receives fail with ERROR_NO_DATA; Close wakes a blocked receive with
// ERROR_OPERATION_ABORTED and stops the source (its thread is joined there).

#include "Platform/Divert/DivertBackend.h"
#include "Platform/Linux/Divert/Flow/FlowRecord.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

namespace Platform::Divert::Linux {

// Where a source hands its events. Called from the source's own thread.
class IFlowSink {
public:
  virtual ~IFlowSink() = default;
  virtual void Deliver(const TFlowEvent& event) = 0;
};

// A running source of flow events. Destroying it stops its thread and releases its
// kernel objects; it delivers nothing afterwards.
class IFlowSource {
public:
  virtual ~IFlowSource() = default;
};
using IFlowSourcePtr = std::unique_ptr<IFlowSource>;

// Why a source could not start: a Windows error number and a text naming what is missing.
struct TFlowSourceError {
  UINT32 Code = ERROR_SUCCESS;
  std::string Text;
};

class TFlowHandle final : public IDivertHandle, public IFlowSink {
public:
  // Events a handle holds before it loses new ones (the engine reads them at once).
  static constexpr std::size_t kQueueLimit = 65536;

  TFlowHandle(TDivertFilterPtr filter, UINT64 flags);
  ~TFlowHandle() override;

  // Takes the source that feeds this handle; it was created with this handle as its sink.
  void Attach(IFlowSourcePtr source);

  bool RecvEx(void* packet, UINT packetLen, UINT* recvLen, WINDIVERT_ADDRESS* addr, UINT maxRecords, UINT* records,
              LPOVERLAPPED overlapped) override;
  bool SendEx(std::span<const TSendPacket> packets, UINT totalLen, UINT* sendLen, LPOVERLAPPED overlapped) override;
  bool Shutdown(WINDIVERT_SHUTDOWN how) override;
  void Close() override;

  void Deliver(const TFlowEvent& event) override;

  // Events the full queue could not take.
  std::uint64_t Lost() const;

private:
  const TDivertFilterPtr FFilter;
  const UINT64 FFlags;

  mutable std::mutex FLock;
  std::condition_variable FArrived;  // queue grew, shut down or closed
  std::deque<WINDIVERT_ADDRESS> FQueue; // guarded by FLock
  bool FRecvShut = false;              // guarded by FLock
  bool FClosed = false;                // guarded by FLock
  std::uint64_t FLost = 0;             // guarded by FLock

  // Owned; set once by Attach before the handle is handed out, reset by Close (on the
  // closing thread, without FLock: its thread may be delivering).
  IFlowSourcePtr FSource;
  std::once_flag FSourceStopped;
};

} // namespace Platform::Divert::Linux
