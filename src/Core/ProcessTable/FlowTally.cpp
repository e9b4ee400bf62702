/*
 * Three bounded hash maps hold short-lived records: bytes of flows that have no owner yet, the
 * owners of flows that have ended, and byte totals of processes that have been removed. Every
 * lookup treats an entry untouched for more than LifetimeMs as absent. An insert into a full map
 * first runs Expire and is dropped if the map is still full. The process table drives the entries
 * through FlowClosed/FlowOpened, ProcessDeparted/ProcessArrived and TakeUnknown.
 */
#include "Core/ProcessTable/FlowTally.h"

namespace Core {

namespace {

template <class TMap>
void EraseExpired(TMap& map, std::uint64_t NowMs, std::uint64_t LifetimeMs) {
  for (auto it = map.begin(); it != map.end();) {
    // This is the same test as Expired, so an entry stamped after NowMs is kept. Touched at 1,000,
    // the entry is erased at 3,001 but kept at 3,000.
    if (NowMs > it->second.TouchedMs && NowMs - it->second.TouchedMs > LifetimeMs)
      it = map.erase(it);
    else
      ++it;
  }
}

} // namespace

TFlowTally::TFlowTally() {
  // Room for the bounds up front: no rehashing on the packet path.
  FUnknown.reserve(MaxUnknownFlows);
  FClosed.reserve(MaxClosedFlows);
  FDeparted.reserve(MaxDepartedProcesses);
}

void TFlowTally::AddUnknown(std::uint64_t Hash, bool Outbound, std::uint64_t Bytes, std::uint64_t NowMs) {
  if (Hash == 0) return;
  auto it = FUnknown.find(Hash);
  if (it == FUnknown.end()) {
    if (FUnknown.size() >= MaxUnknownFlows) {
      Expire(NowMs);
      // If the map is still full after expiry, this packet's bytes are not tallied.
      if (FUnknown.size() >= MaxUnknownFlows) return;
    }
    it = FUnknown.emplace(Hash, TUnknown{}).first;
  } else if (Expired(it->second.TouchedMs, NowMs)) {
    // A stale tally is restarted rather than extended, so bytes older than LifetimeMs are never
    // credited together with fresh ones.
    it->second = TUnknown{};
  }
  (Outbound ? it->second.SendBytes : it->second.RecvBytes) += Bytes;
  it->second.TouchedMs = NowMs;
}

bool TFlowTally::TakeUnknown(std::uint64_t Hash, std::uint64_t NowMs, std::uint64_t& RecvBytes,
                             std::uint64_t& SendBytes) {
  const auto it = FUnknown.find(Hash);
  if (it == FUnknown.end()) return false;
  // An expired entry is still erased, but it reports zero bytes and false.
  const bool fresh = !Expired(it->second.TouchedMs, NowMs);
  RecvBytes = fresh ? it->second.RecvBytes : 0;
  SendBytes = fresh ? it->second.SendBytes : 0;
  FUnknown.erase(it);
  return fresh;
}

void TFlowTally::FlowClosed(std::uint64_t Hash, Platform::TProcessId ProcessId, std::uint64_t NowMs) {
  if (Hash == 0) return;
  auto it = FClosed.find(Hash);
  if (it == FClosed.end()) {
    if (FClosed.size() >= MaxClosedFlows) {
      Expire(NowMs);
      if (FClosed.size() >= MaxClosedFlows) return;
    }
    FClosed.emplace(Hash, TClosed{ProcessId, NowMs});
    return;
  }
  it->second = TClosed{ProcessId, NowMs};
}

void TFlowTally::FlowOpened(std::uint64_t Hash) { FClosed.erase(Hash); }

bool TFlowTally::FindClosed(std::uint64_t Hash, std::uint64_t NowMs, Platform::TProcessId& ProcessId) {
  const auto it = FClosed.find(Hash);
  if (it == FClosed.end() || Expired(it->second.TouchedMs, NowMs)) return false;
  // Each late packet renews the entry, so a steady trickle keeps the owner known beyond
  // LifetimeMs.
  it->second.TouchedMs = NowMs;
  ProcessId = it->second.ProcessId;
  return true;
}

void TFlowTally::ProcessDeparted(Platform::TProcessId ProcessId, std::int64_t RowId, std::uint64_t NowMs) {
  auto it = FDeparted.find(ProcessId);
  if (it == FDeparted.end()) {
    if (FDeparted.size() >= MaxDepartedProcesses) {
      Expire(NowMs);
      if (FDeparted.size() >= MaxDepartedProcesses) return;
    }
    FDeparted.emplace(ProcessId, TDeparted{RowId, 0, 0, NowMs});
    return;
  }
  // Departing again restarts the record with the new row id and drops any bytes not yet taken.
  it->second = TDeparted{RowId, 0, 0, NowMs};
}

void TFlowTally::ProcessArrived(Platform::TProcessId ProcessId) { FDeparted.erase(ProcessId); }

bool TFlowTally::AddDeparted(Platform::TProcessId ProcessId, bool Outbound, std::uint64_t Bytes, std::uint64_t NowMs) {
  const auto it = FDeparted.find(ProcessId);
  if (it == FDeparted.end() || Expired(it->second.TouchedMs, NowMs)) return false;
  it->second.TouchedMs = NowMs;
  (Outbound ? it->second.SendBytes : it->second.RecvBytes) += Bytes;
  return true;
}

void TFlowTally::Expire(std::uint64_t NowMs) {
  EraseExpired(FUnknown, NowMs, LifetimeMs);
  EraseExpired(FClosed, NowMs, LifetimeMs);
  EraseExpired(FDeparted, NowMs, LifetimeMs);
}

} // namespace Core
