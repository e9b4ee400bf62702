#pragma once

// Unit Core.ProcessTable: the bytes of packets that reach the packet path while their flow
// has no owner in the table, kept for a short while so that they can still be credited.
//
// The flow thread learns of a connection a moment after its first packets (the handshake,
// often the first request and answer too), and of its end a moment after its last ones;
// the packets themselves may reach the receive thread before or after either event. On a
// fast link a short-lived program moves all of its bytes within that moment. So:
//
//   - Unknown flows: bytes of a flow hash no process owns are tallied per hash and
//     direction; when the flow event names the owner, the tally goes to the new connection
//     and its process (TakeUnknown).
//   - Closed flows: a flow's owner is remembered for a while after its end, so packets
//     that arrive late still count for that process (FindClosed).
//   - Departed processes: a process item removed from the table (its process ended) leaves
//     its PROCESS row id behind for a while, so late bytes of its flows still reach its
//     usage (FindDeparted).
//
// Every entry lives LifetimeMs after it was last touched; each table holds a bounded number
// of entries (a new one beyond the bound is not kept: its bytes stay nobody's, as they
// would without this unit). Expire clears the old entries.
//
// Guarded by the process table's lock, like the rest of the table.

#include "Platform/Processes.h"

#include <cstdint>
#include <unordered_map>

namespace Core {

class TFlowTally {
public:
  static constexpr std::uint64_t LifetimeMs = 2000;
  static constexpr std::size_t MaxUnknownFlows = 16384;
  static constexpr std::size_t MaxClosedFlows = 16384;
  static constexpr std::size_t MaxDepartedProcesses = 4096;

  TFlowTally();

  // Bytes of a packet of an unowned flow (NowMs: Platform::GetTickCount64()).
  void AddUnknown(std::uint64_t Hash, bool Outbound, std::uint64_t Bytes, std::uint64_t NowMs);
  // The tally of Hash, removed; false when there is none (or it expired).
  bool TakeUnknown(std::uint64_t Hash, std::uint64_t NowMs, std::uint64_t& RecvBytes, std::uint64_t& SendBytes);

  // The flow Hash of ProcessId ended.
  void FlowClosed(std::uint64_t Hash, Platform::TProcessId ProcessId, std::uint64_t NowMs);
  // The flow Hash is owned again (a new connection on the same addresses and ports).
  void FlowOpened(std::uint64_t Hash);
  // The owner of a flow that ended within LifetimeMs; a found entry lives on from NowMs.
  bool FindClosed(std::uint64_t Hash, std::uint64_t NowMs, Platform::TProcessId& ProcessId);

  // The item of ProcessId was removed; RowId is its PROCESS row (0: none).
  void ProcessDeparted(Platform::TProcessId ProcessId, std::int64_t RowId, std::uint64_t NowMs);
  // A process with this id is in the table again: the id now names another process.
  void ProcessArrived(Platform::TProcessId ProcessId);
  // Bytes of a departed process, kept for its usage; false when ProcessId departed longer
  // than LifetimeMs ago (or never did).
  bool AddDeparted(Platform::TProcessId ProcessId, bool Outbound, std::uint64_t Bytes, std::uint64_t NowMs);
  // Hands every departed process's bytes kept so far to Submit(RowId, RecvBytes, SendBytes)
  // (row 0 gets none: it has no usage) and starts again from 0.
  template <class F>
  void TakeDepartedUsage(F&& Submit) {
    for (auto& [processId, departed] : FDeparted) {
      if ((departed.RecvBytes != 0 || departed.SendBytes != 0) && departed.RowId != 0)
        Submit(departed.RowId, departed.RecvBytes, departed.SendBytes);
      departed.RecvBytes = departed.SendBytes = 0;
    }
  }

  // Drops every entry older than LifetimeMs (with a departed process's bytes not yet taken).
  void Expire(std::uint64_t NowMs);

  // Entries held, for tests.
  std::size_t UnknownCount() const { return FUnknown.size(); }
  std::size_t ClosedCount() const { return FClosed.size(); }
  std::size_t DepartedCount() const { return FDeparted.size(); }

private:
  // Flow hashes are hashes already.
  struct TIdentity {
    std::size_t operator()(std::uint64_t value) const noexcept { return static_cast<std::size_t>(value); }
  };
  struct TUnknown {
    std::uint64_t RecvBytes = 0;
    std::uint64_t SendBytes = 0;
    std::uint64_t TouchedMs = 0;
  };
  struct TClosed {
    Platform::TProcessId ProcessId = 0;
    std::uint64_t TouchedMs = 0;
  };
  struct TDeparted {
    std::int64_t RowId = 0;
    std::uint64_t RecvBytes = 0;
    std::uint64_t SendBytes = 0;
    std::uint64_t TouchedMs = 0;
  };
  // Threads read the clock before they take the table lock, so NowMs may lie a little
  // before a time another thread stored meanwhile.
  static bool Expired(std::uint64_t TouchedMs, std::uint64_t NowMs) {
    return NowMs > TouchedMs && NowMs - TouchedMs > LifetimeMs;
  }

  std::unordered_map<std::uint64_t, TUnknown, TIdentity> FUnknown;
  std::unordered_map<std::uint64_t, TClosed, TIdentity> FClosed;
  std::unordered_map<Platform::TProcessId, TDeparted> FDeparted;
};

} // namespace Core
