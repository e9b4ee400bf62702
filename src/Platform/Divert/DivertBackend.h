#pragma once

// What sits underneath the WinDivert operations of Divert.h: a backend that opens handles.
// QLCore selects one process-wide at start-up ("linux" for the real system, "sim" for the
// in-process network of tests and benchmarks); WinDivertOpen then asks it for each handle
// and the other operations go to that handle object.
//
// The layer checks the arguments that do not depend on the backend (layer, priority,
// flags, buffer and record sizes, filter syntax, packet splitting of a send batch) before
// calling in, so a backend sees only well-formed requests. Backend methods report failure
// by returning false / null after SetLastError.

#include "Platform/Divert/Divert.h"
#include "Platform/Divert/DivertFilter.h"

#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace Platform::Divert {

// One packet of a send batch, already split and checked by the layer.
struct TSendPacket {
  const UINT8* Data;
  UINT Length;
  const WINDIVERT_ADDRESS* Addr;
};

// One process of a diversion choice: which of its packets are diverted (WINDIVERT_DIVERT_*).
struct TDivertChoice {
  UINT32 ProcessId = 0;
  UINT8 Directions = WINDIVERT_DIVERT_BOTH;
  friend bool operator==(const TDivertChoice&, const TDivertChoice&) = default;
};

// An open handle. Used by one thread at a time, except Shutdown and Close, which may come
// from another thread while a receive is blocked.
class IDivertHandle {
public:
  virtual ~IDivertHandle() = default;

  // Blocks until at least one packet (or event) is queued, then fills up to maxRecords
  // records and the packet bytes that fit, as WinDivertRecvEx describes. packet may be
  // null with packetLen 0. *recvLen and *records are always written.
  virtual bool RecvEx(void* packet, UINT packetLen, UINT* recvLen, WINDIVERT_ADDRESS* addr, UINT maxRecords,
                      UINT* records, LPOVERLAPPED overlapped) = 0;
  // Injects 1 to WINDIVERT_BATCH_MAX packets of totalLen bytes together.
  virtual bool SendEx(std::span<const TSendPacket> packets, UINT totalLen, UINT* sendLen, LPOVERLAPPED overlapped) = 0;
  virtual bool Shutdown(WINDIVERT_SHUTDOWN how) = 0;
  // Releases the handle; wakes a receive still blocked on it (it fails with
  // ERROR_OPERATION_ABORTED). Called once, by WinDivertClose.
  virtual void Close() = 0;
  // WinDivertHelperDivertProcessesEx: all true diverts everything, else the processes listed
  // (sorted by id, one entry each, directions not empty). Any thread.
  virtual bool DivertProcesses(std::span<const TDivertChoice> choices, bool all) {
    (void)choices;
    (void)all;
    SetLastError(ERROR_NOT_SUPPORTED, "This handle diverts no packets by process.");
    return false;
  }
};
using IDivertHandlePtr = std::shared_ptr<IDivertHandle>;

class IDivertBackend {
public:
  virtual ~IDivertBackend() = default;
  // "sim", "linux": shown in error texts and the service's start-up log.
  virtual std::string Name() const = 0;
  // filter is parsed for layer; flags are valid (no unknown bits, not both RECV_ONLY and
  // SEND_ONLY). Returns null after SetLastError on failure.
  virtual IDivertHandlePtr Open(TDivertFilterPtr filter, WINDIVERT_LAYER layer, INT16 priority, UINT64 flags) = 0;
  // A packet this backend delivered (addr.Reserved2 != 0) is thrown away by the engine;
  // see WinDivertHelperReleasePacket. Any thread.
  virtual void ReleasePacket(const WINDIVERT_ADDRESS& addr) { (void)addr; }
};
using IDivertBackendPtr = std::shared_ptr<IDivertBackend>;

enum class TDivertBackendKind { Linux, Sim };

// The process-wide backend. QLCore selects it once, before any thread opens a handle;
// tests select a fresh simulated network per test. Handles already open stay with the
// backend they were opened on. Thread-safe.
void SelectBackend(IDivertBackendPtr backend);
// Linux: CreateLinuxDivertBackend(); Sim: a new simulated network (Platform/Sim).
void SelectBackend(TDivertBackendKind kind);
// "linux" or "sim" (the QLCore option's values); false for any other text.
bool TryParseBackendKind(std::string_view text, TDivertBackendKind& kind);
// The selected backend, null before any selection.
IDivertBackendPtr CurrentBackend();

// The real Linux backend (src/Platform/Linux/Divert).
IDivertBackendPtr CreateLinuxDivertBackend();

} // namespace Platform::Divert
