#pragma once

// Unit Core.Threads: the re-inject thread. In shaping mode it decides, at every wake-up
// (a batch was queued, the shaping tick added tokens, or it is asked to stop), which
// queued packets may go now, by priority, limit and delay; it counts what it releases
// for the process and connection and puts the whole pass back on the stack with one send
// call. What it never sends (blocked, full queue) is thereby dropped. In sniff mode the
// thread ends at once; its handle stays open until the object is freed.
//
// Handle: NETWORK layer, priority -1 (below the receive handle, so re-injected packets
// are not diverted again), SEND_ONLY (shaping) or SNIFF + SEND_ONLY (sniff). Terminating
// does not shut the handle down (CanShutdown is false): the shutdown event wakes the
// thread, which makes one last pass with every queue treated as releasable (up to the
// batch limit), sends it, and ends. Packets still queued after that are discarded.
//
// It also tells the layer which packets to divert at all (WinDivertHelperDivertProcessesEx):
// with per-program rules only, just the packets of the processes that have one, in the
// directions their rules act on; the rest of the traffic is only copied to the receive
// thread, which counts it. Each pass compares the table's answer (HoldsAllTraffic) with the
// one the layer has and hands on a change after the pass, so a new rule or a new process of
// a ruled program is held within a tick.
//
// The fields below belong to the thread itself: no other thread touches them once it runs.

#include "Common/Shaping.h"
#include "Core/Buffers.h"
#include "Core/Threads/MemoryStreamEx.h"
#include "Core/Threads/QueueThread.h"
#include "Platform/Processes.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace Core {

class TDataBufferQueue;

class TDequeueThread : public TQueueThread {
public:
  // A pass stops taking packets once it has taken this many (a receive and a send packet
  // taken in one turn may make it 255, WinDivert's batch maximum).
  static constexpr int MaxBatch = 254;
  // Length of the window over which the bytes released per priority are compared.
  static constexpr std::uint64_t PriorityWindowMs = 200;

  // Bytes released per priority in the current window, indexed by Common::TPriority.
  using TPrioStat = std::array<std::uint64_t, 3>;

  // Reads the mode, opens the handle and the two wake-up events, starts the thread;
  // raises when the database cannot be read or the handle cannot be opened. The
  // collaborators are not owned and must outlive the thread.
  TDequeueThread(TProcessDictionary& ProcessDictionary, TSettings& Settings, TDatabase& Database, TLogger& Logger);
  ~TDequeueThread() noexcept(false) override;

  void GetParams(Platform::Divert::WINDIVERT_LAYER& Layer, Platform::Divert::INT16& Priority,
                 Platform::Divert::UINT64& Flags) const override;
  bool CanShutdown() const override { return false; }

  // The priority gate, with H, N and L the window's bytes of high, normal and low:
  // high always; normal when H is 0 or 5 N < H; low when (H is 0 or 10 L < H) and (N is 0
  // or 5 L < N). While a higher class is active the lower one gets about a fifth (a tenth
  // for low against high) of its bytes.
  static bool PriorityAllowed(Common::TPriority Priority, const TPrioStat& PrioStat);

protected:
  void Execute() override;

private:
  // One scheduling pass into the two streams, under the table lock. Terminating: every
  // queue counts as releasable and the priority gate is open.
  void ScheduleBatch(TMemoryStreamEx& DataStream, TMemoryStreamEx& AddrStream, bool Terminating);
  // Moves the head of Queue into the streams and FPendingBuffers; false when empty.
  bool TakePacket(TDataBufferQueue& Queue, TMemoryStreamEx& DataStream, TMemoryStreamEx& AddrStream,
                  std::int32_t& Size, std::uint64_t& Hash);
  // One send call for the whole pass, then frees the pending buffers (unless it failed).
  void SendBatch(const TMemoryStreamEx& DataStream, const TMemoryStreamEx& AddrStream, bool Terminating);
  // Frees FPendingBuffers after a send that took their packets.
  void ForgetPendingBuffers();
  // Table locked: whether the layer's choice of diverted packets differs from the table's.
  bool DiversionChanged();
  // Table not locked: hands the table's choice to the layer.
  void ApplyDiversion();

  // The layer's choice (as last applied) and the table's latest answer.
  bool FDivertAll = true;
  std::vector<Platform::TProcessId> FDiverted;
  std::vector<std::uint8_t> FDivertedDirections;
  bool FWantAll = true;
  std::vector<Platform::TProcessId> FWanted;
  std::vector<std::uint8_t> FWantedDirections;
  bool FDiversionPending = false;
  std::uint64_t FDiversionRetryMs = 0; // GetTickCount64 before which a failed choice is not retried

  std::shared_ptr<Common::TEvent> FNewTokens; // "QuillonNewTokensAdded", set by the shaping tick
  std::uint64_t FTimeStamp = 0;               // GetTickCount64 at the start of the window
  // Buffers copied into the streams, freed once the send has them. A failed send leaves
  // them until the next successful one; the capacity is kept, so no pass allocates.
  std::vector<PDataBuffer> FPendingBuffers;
  Common::TEvent FIoComplete{true, false};    // manual-reset; the overlapped send's event
  Platform::Divert::OVERLAPPED FOverlapped;
  TPrioStat FPrioStat{};
};

} // namespace Core
