// The WinDivert operations: argument checks common to every backend, the table of open
// handles, the process-wide backend selection and the per-thread last error.

#include "Platform/Divert/Divert.h"

#include "Platform/Divert/DivertBackend.h"
#include "Platform/Sim/SimNetwork.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace Platform::Divert {

namespace {

// The error number and its detail are per thread, so calls on other threads never overwrite this
// thread's last error.
thread_local UINT32 tLastError = ERROR_SUCCESS;
thread_local std::string tLastErrorDetail;

// Open handles by value. A call looks its handle object up under the lock and works on it
// outside, so a receive blocked in one thread does not stop Shutdown or Close in another;
// the shared pointer keeps the object alive until the last such call returns.
struct THandleTable {
  std::mutex Lock;
  std::unordered_map<HANDLE, IDivertHandlePtr> Handles; // guarded by Lock
  // Numbering starts at 1 and only ever increases. Handles are never reused, and
  // INVALID_HANDLE_VALUE (-1) is never handed out.
  HANDLE NextHandle = 1;                                 // guarded by Lock
  // The backend is swapped under the same lock as the handle map, so a reader always gets a whole
  // shared pointer.
  IDivertBackendPtr Backend;                             // guarded by Lock
};

// A function-local static is built on first use with thread-safe initialisation, whichever
// operation comes first.
THandleTable& Table() {
  static THandleTable table;
  return table;
}

// Returns a copy of the shared pointer. The lock is released on return, so the caller works on the
// object unlocked while the copy keeps it alive.
IDivertHandlePtr Lookup(HANDLE handle) {
  THandleTable& table = Table();
  std::lock_guard lock(table.Lock);
  const auto it = table.Handles.find(handle);
  if (it == table.Handles.end()) return nullptr;
  return it->second;
}

// Always returns false, so callers can write "return FailWith(...)" as one statement.
bool FailWith(UINT32 error, std::string detail = {}) {
  SetLastError(error, std::move(detail));
  return false;
}

// Uses the overload without detail, which also clears any detail left over from an earlier
// failure.
IDivertHandlePtr LookupOrFail(HANDLE handle) {
  IDivertHandlePtr result = Lookup(handle);
  if (!result) SetLastError(ERROR_INVALID_HANDLE);
  return result;
}

} // namespace

// ---------------------------------------------------------------------------------------
// Errors

UINT32 GetLastError() { return tLastError; }

void SetLastError(UINT32 error) {
  tLastError = error;
  // The detail is cleared so that an old explanation is not attached to the new number.
  tLastErrorDetail.clear();
}

void SetLastError(UINT32 error, std::string detail) {
  tLastError = error;
  tLastErrorDetail = std::move(detail);
}

// Any number not listed here yields "Unknown error N.".
std::string SysErrorMessage(UINT32 error) {
  switch (error) {
    case ERROR_SUCCESS: return "The operation completed successfully.";
    case ERROR_FILE_NOT_FOUND: return "The system cannot find the file specified.";
    case ERROR_ACCESS_DENIED: return "Access is denied.";
    case ERROR_INVALID_HANDLE: return "The handle is invalid.";
    case ERROR_NOT_ENOUGH_MEMORY: return "Not enough memory resources are available to process this command.";
    case ERROR_NOT_SUPPORTED: return "The request is not supported.";
    case ERROR_INVALID_PARAMETER: return "The parameter is incorrect.";
    case ERROR_INSUFFICIENT_BUFFER: return "The data area passed to a system call is too small.";
    case ERROR_NO_DATA: return "The pipe is being closed.";
    case ERROR_OPERATION_ABORTED:
      return "The I/O operation has been aborted because of either a thread exit or an application request.";
    case ERROR_IO_PENDING: return "Overlapped I/O operation is in progress.";
    case ERROR_SERVICE_DOES_NOT_EXIST: return "The specified service does not exist as an installed service.";
  }
  return "Unknown error " + std::to_string(error) + ".";
}

std::string GetLastErrorText() {
  std::string text = SysErrorMessage(tLastError);
  if (!tLastErrorDetail.empty()) text += " " + tLastErrorDetail;
  return text;
}

// For example, what "WinDivertOpen" with code 87 gives "WinDivertOpen: The parameter is incorrect.
// <detail> (87)".
EDivertError::EDivertError(const std::string& what, UINT32 errorCode, const std::string& text)
    : Common::Exception(what + ": " + text + " (" + std::to_string(errorCode) + ")"), FErrorCode(errorCode) {}

void RaiseLastDivertError(const std::string& what) { throw EDivertError(what, GetLastError(), GetLastErrorText()); }

// InternalHigh is stored relaxed before Internal is stored with release. A thread that reads
// Internal with acquire and sees the final status therefore also sees the byte count; the event is
// touched last.
void BeginOverlapped(LPOVERLAPPED overlapped) {
  overlapped->InternalHigh.store(0, std::memory_order_relaxed);
  overlapped->Internal.store(STATUS_PENDING, std::memory_order_release);
  if (overlapped->hEvent) overlapped->hEvent->Reset();
}

// Order matters: count, then status (release), then the event. A waiter woken by the event finds
// both fields already filled.
void CompleteOverlapped(LPOVERLAPPED overlapped, UINT bytes, UINT64 status) {
  overlapped->InternalHigh.store(bytes, std::memory_order_relaxed);
  overlapped->Internal.store(status, std::memory_order_release);
  if (overlapped->hEvent) overlapped->hEvent->Set();
}

// ---------------------------------------------------------------------------------------
// Backend selection

void SelectBackend(IDivertBackendPtr backend) {
  THandleTable& table = Table();
  std::lock_guard lock(table.Lock);
  table.Backend = std::move(backend);
}

void SelectBackend(TDivertBackendKind kind) {
  // Any kind other than Linux selects a new simulated network.
  SelectBackend(kind == TDivertBackendKind::Linux ? CreateLinuxDivertBackend()
                                                   : IDivertBackendPtr(Sim::TSimNetwork::Create()));
}

// Only the exact lower-case words match. On false, kind is left unchanged.
bool TryParseBackendKind(std::string_view text, TDivertBackendKind& kind) {
  if (text == "linux") {
    kind = TDivertBackendKind::Linux;
    return true;
  }
  if (text == "sim") {
    kind = TDivertBackendKind::Sim;
    return true;
  }
  return false;
}

// Returns a copy, so a backend replaced meanwhile by SelectBackend stays alive until this caller
// is done with it.
IDivertBackendPtr CurrentBackend() {
  THandleTable& table = Table();
  std::lock_guard lock(table.Lock);
  return table.Backend;
}

// ---------------------------------------------------------------------------------------
// Operations

HANDLE WinDivertOpen(const char* filter, WINDIVERT_LAYER layer, INT16 priority, UINT64 flags) {
  if (filter == nullptr) {
    FailWith(ERROR_INVALID_PARAMETER, "No filter text.");
    return INVALID_HANDLE_VALUE;
  }
  if (static_cast<UINT32>(layer) > WINDIVERT_LAYER_REFLECT) {
    FailWith(ERROR_INVALID_PARAMETER, "Unknown layer " + std::to_string(static_cast<UINT32>(layer)) + ".");
    return INVALID_HANDLE_VALUE;
  }
  if (priority < WINDIVERT_PRIORITY_LOWEST || priority > WINDIVERT_PRIORITY_HIGHEST) {
    FailWith(ERROR_INVALID_PARAMETER, "Priority " + std::to_string(priority) + " is outside -30000 to 30000.");
    return INVALID_HANDLE_VALUE;
  }
  // Rejects bits outside WINDIVERT_FLAGS_ALL (such as 0x80) and RECV_ONLY together with SEND_ONLY
  // (0x0C), since the handle could then neither receive nor send.
  if ((flags & ~WINDIVERT_FLAGS_ALL) != 0 ||
      (flags & (WINDIVERT_FLAG_RECV_ONLY | WINDIVERT_FLAG_SEND_ONLY)) ==
          (WINDIVERT_FLAG_RECV_ONLY | WINDIVERT_FLAG_SEND_ONLY)) {
    char text[64];
    std::snprintf(text, sizeof text, "Invalid flags 0x%llx.", static_cast<unsigned long long>(flags));
    FailWith(ERROR_INVALID_PARAMETER, text);
    return INVALID_HANDLE_VALUE;
  }

  TFilterError filterError;
  // The filter is parsed before the backend is looked up, so bad filter text reports
  // ERROR_INVALID_PARAMETER even when no backend is selected.
  TDivertFilterPtr parsed = TDivertFilter::Parse(filter, layer, &filterError);
  if (!parsed) {
    FailWith(ERROR_INVALID_PARAMETER, filterError.ToString() + ".");
    return INVALID_HANDLE_VALUE;
  }

  const IDivertBackendPtr backend = CurrentBackend();
  if (!backend) {
    FailWith(ERROR_FILE_NOT_FOUND, "No packet diversion backend has been selected.");
    return INVALID_HANDLE_VALUE;
  }
  IDivertHandlePtr opened = backend->Open(std::move(parsed), layer, priority, flags);
  // A backend that fails has set its own last error, which is passed through unchanged.
  if (!opened) return INVALID_HANDLE_VALUE;

  THandleTable& table = Table();
  std::lock_guard lock(table.Lock);
  // A number is taken only after the backend succeeded, so failed opens use no handle numbers.
  const HANDLE handle = table.NextHandle++;
  table.Handles.emplace(handle, std::move(opened));
  return handle;
}

bool WinDivertRecv(HANDLE handle, void* pPacket, UINT packetLen, UINT* pRecvLen, WINDIVERT_ADDRESS* pAddr) {
  return WinDivertRecvEx(handle, pPacket, packetLen, pRecvLen, 0, pAddr, nullptr, nullptr);
}

bool WinDivertRecvEx(HANDLE handle, void* pPacket, UINT packetLen, UINT* pRecvLen, UINT64 flags,
                     WINDIVERT_ADDRESS* pAddr, UINT* pAddrLen, LPOVERLAPPED lpOverlapped) {
  // The handle is checked before the arguments, so an unknown handle always reports
  // ERROR_INVALID_HANDLE.
  const IDivertHandlePtr object = LookupOrFail(handle);
  if (!object) return false;
  if (flags != 0) return FailWith(ERROR_INVALID_PARAMETER, "RecvEx flags must be 0.");
  if (pPacket == nullptr && packetLen != 0) return FailWith(ERROR_INVALID_PARAMETER, "No packet buffer.");

  UINT maxRecords = 1;
  if (pAddrLen != nullptr) {
    if (pAddr == nullptr) return FailWith(ERROR_INVALID_PARAMETER, "An address length without an address array.");
    // The record count is rounded down, so a remainder is ignored. For example, 240 bytes give 3
    // records; 79 bytes give 0, which fails below.
    maxRecords = *pAddrLen / static_cast<UINT>(sizeof(WINDIVERT_ADDRESS));
    if (maxRecords == 0 || maxRecords > WINDIVERT_BATCH_MAX)
      return FailWith(ERROR_INVALID_PARAMETER, "The address array must hold 1 to 255 records.");
  }

  WINDIVERT_ADDRESS single{};
  // Without pAddr a local record is used, and the backend's address for the packet is then
  // discarded.
  WINDIVERT_ADDRESS* records = pAddr ? pAddr : &single;
  UINT recvLen = 0;
  UINT count = 0;
  const bool ok = object->RecvEx(pPacket, packetLen, &recvLen, records, maxRecords, &count, lpOverlapped);
  // Both outputs are written whatever the backend returned, including on failure.
  if (pRecvLen) *pRecvLen = recvLen;
  // Reports bytes, not records: for example, 2 records give 160.
  if (pAddrLen) *pAddrLen = count * static_cast<UINT>(sizeof(WINDIVERT_ADDRESS));
  return ok;
}

bool WinDivertSendEx(HANDLE handle, const void* pPacket, UINT packetLen, UINT* pSendLen, UINT64 flags,
                     const WINDIVERT_ADDRESS* pAddr, UINT addrLen, LPOVERLAPPED lpOverlapped) {
  // Cleared first, so *pSendLen reads 0 after every early failure below.
  if (pSendLen) *pSendLen = 0;
  const IDivertHandlePtr object = LookupOrFail(handle);
  if (!object) return false;
  if (flags != 0) return FailWith(ERROR_INVALID_PARAMETER, "SendEx flags must be 0.");
  if (pPacket == nullptr || packetLen == 0 || pAddr == nullptr)
    return FailWith(ERROR_INVALID_PARAMETER, "No packets or no address records to send.");
  const UINT recordCount = addrLen / static_cast<UINT>(sizeof(WINDIVERT_ADDRESS));
  // addrLen must hold whole records: 160 gives 2 records, while 170 fails.
  if (addrLen % sizeof(WINDIVERT_ADDRESS) != 0 || recordCount == 0 || recordCount > WINDIVERT_BATCH_MAX)
    return FailWith(ERROR_INVALID_PARAMETER, "The address records must be 1 to 255 whole records.");

  std::array<TSendPacket, WINDIVERT_BATCH_MAX> packets;
  const void* current = pPacket;
  UINT remaining = packetLen;
  UINT count = 0;
  // Walks the batch with the next pointer from ParsePacket; each packet's length is what remains
  // minus what follows it. For example, with packetLen 100 holding packets of 60 and 40 bytes:
  // first remaining 100 and nextLen 40 give 60, then remaining 40 with next null give 40.
  while (current != nullptr && remaining > 0) {
    // Checked before storing, so packets never receives more than recordCount (at most 255)
    // entries.
    if (count == recordCount)
      return FailWith(ERROR_INVALID_PARAMETER, "More packets than address records to send.");
    void* next = nullptr;
    UINT nextLen = 0;
    if (!WinDivertHelperParsePacket(current, remaining, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                    nullptr, nullptr, &next, &nextLen))
      return FailWith(ERROR_INVALID_PARAMETER, "Packet " + std::to_string(count + 1) + " of the batch is not a valid IP packet.");
    // Each packet is paired with the address record of the same index.
    packets[count] = {static_cast<const UINT8*>(current), remaining - nextLen, &pAddr[count]};
    ++count;
    current = next;
    remaining = nextLen;
  }
  // Every address record must have its packet, so the counts must be equal.
  if (count != recordCount) return FailWith(ERROR_INVALID_PARAMETER, "Fewer packets than address records to send.");

  // Only the parsed entries are passed on, together with the total byte count.
  return object->SendEx(std::span<const TSendPacket>(packets.data(), count), packetLen, pSendLen, lpOverlapped);
}

bool WinDivertShutdown(HANDLE handle, WINDIVERT_SHUTDOWN how) {
  const IDivertHandlePtr object = LookupOrFail(handle);
  if (!object) return false;
  // Only 1 to 3 (RECV, SEND, BOTH) are accepted.
  if (how < WINDIVERT_SHUTDOWN_RECV || how > WINDIVERT_SHUTDOWN_BOTH)
    return FailWith(ERROR_INVALID_PARAMETER, "Unknown shutdown direction.");
  return object->Shutdown(how);
}

// The entry is removed under the lock and closed outside it. Later lookups fail with
// ERROR_INVALID_HANDLE, while threads already holding the pointer keep the object alive until they
// return.
bool WinDivertClose(HANDLE handle) {
  IDivertHandlePtr object;
  {
    THandleTable& table = Table();
    std::lock_guard lock(table.Lock);
    const auto it = table.Handles.find(handle);
    if (it == table.Handles.end()) return FailWith(ERROR_INVALID_HANDLE);
    object = std::move(it->second);
    table.Handles.erase(it);
  }
  object->Close();
  return true;
}

bool WinDivertHelperDivertProcesses(HANDLE handle, const UINT32* pProcessIds, UINT count) {
  return WinDivertHelperDivertProcessesEx(handle, pProcessIds, nullptr, count);
}

bool WinDivertHelperDivertProcessesEx(HANDLE handle, const UINT32* pProcessIds, const UINT8* pDirections,
                                      UINT count) {
  const IDivertHandlePtr object = LookupOrFail(handle);
  if (!object) return false;
  // Null ids with count 0 mean "divert everything again", signalled to the backend by the last
  // argument.
  if (pProcessIds == nullptr && count != 0) return FailWith(ERROR_INVALID_PARAMETER, "No process ids.");
  std::vector<TDivertChoice> choices;
  choices.reserve(count);
  for (UINT i = 0; i < count; ++i) {
    // Without pDirections, every listed process gets both directions.
    const UINT8 directions = pDirections ? pDirections[i] : UINT8{WINDIVERT_DIVERT_BOTH};
    // Zero, or any bit outside both directions (such as 0x4), rejects the whole call before the
    // backend sees it.
    if (directions == 0 || (directions & ~WINDIVERT_DIVERT_BOTH) != 0)
      return FailWith(ERROR_INVALID_PARAMETER, "A process's directions must be inbound, outbound or both.");
    choices.push_back({pProcessIds[i], directions});
  }
  // Sorting by id puts repeated ids next to each other for the merge. For example, ids {7,3,7}
  // with directions {1,2,2} merge to 3:2 and 7:3; the order among equal ids does not matter
  // because their directions are OR-ed.
  std::sort(choices.begin(), choices.end(),
            [](const TDivertChoice& a, const TDivertChoice& b) { return a.ProcessId < b.ProcessId; });
  // One entry per process, with the directions of all its entries.
  std::vector<TDivertChoice> merged;
  for (const TDivertChoice& choice : choices) {
    if (!merged.empty() && merged.back().ProcessId == choice.ProcessId) merged.back().Directions |= choice.Directions;
    else merged.push_back(choice);
  }
  return object->DivertProcesses(merged, pProcessIds == nullptr);
}

void WinDivertHelperReleasePacket(const WINDIVERT_ADDRESS* pAddr) {
  // Skips a null record, a record without a reference, and sniffed copies, whose Reserved2 may
  // hold a packet length instead of a reference.
  if (pAddr == nullptr || pAddr->Reserved2 == 0 || pAddr->Sniffed) return;
  // A reference is only meaningful to the backend that handed it out; after a switch of
  // backends (tests only) the new one does not know it and ignores it.
  if (const IDivertBackendPtr backend = CurrentBackend()) backend->ReleasePacket(*pAddr);
}

} // namespace Platform::Divert
