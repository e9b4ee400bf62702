#pragma once

// One running process in the process table: its counters (TFlowableItem), its settings
// from the PROCESS row of its executable, its own shaping parameters, its two packet
// queues and its open connections.
//
// Threads and locks. Created, used and freed with the process table's lock held (flow
// thread, receive and re-inject threads, shaping tick, Timer jobs, command handlers);
// every field below is guarded by that lock. The database methods take the Database lock
// inside it (lock order: table, then Database).

#include "Common/Shaping.h"
#include "Core/FastMap.h"
#include "Core/ProcessTable/ConnectionFlow.h"
#include "Core/ProcessTable/ConnectionItem.h"
#include "Core/ProcessTable/DataBufferQueue.h"
#include "Core/ProcessTable/ShapingParams.h"
#include "Platform/Processes.h"

#include <cstdint>
#include <memory>
#include <string>

namespace Core {

class TDatabase;
class TUsageQueue;

// Flow hash -> connection, owning.
using TConnectionDictionary = TFastObjectDictionary<std::uint64_t, TConnectionItem>;

// What a PROCESS row stores of a program's settings, apart from the table lock: the
// command handlers save it first and apply it to the running items afterwards.
struct TProcessSettings {
  Common::TCtrlType CtrlType = Common::ctRegular;
  std::int32_t RecvLimit = 0, SendLimit = 0, RecvDelay = 0, SendDelay = 0;
  Common::TPriority Priority = Common::prNormal;
  bool Pinned = false;
  bool Skipped = false;
  bool operator==(const TProcessSettings&) const = default;
};

class TProcessItem : public TFlowableItem {
public:
  // The system process: never scanned, never named.
  static constexpr Platform::TProcessId SystemProcessId = 4;

  // Reads what ProcessInfo knows of the process (image path, description, service and
  // critical flags; nothing for process id 4 or when the path cannot be read), then
  // LoadProcessParams. Database errors raise (Cross::ESQLiteException). Database,
  // UsageQueue and ProcessInfo are not owned and must outlive the item.
  TProcessItem(Platform::TProcessId ProcessId, TDatabase& Database, TUsageQueue& UsageQueue,
               Platform::IProcessInfo& ProcessInfo);
  // Submits the usage since the last submission; frees the connections and the packets
  // still queued (they are never re-injected).
  ~TProcessItem() override;

  // With the file name: "SELECT * FROM PROCESS WHERE FILE_NAME = :FILE_NAME"; a found row
  // sets Loaded, RowId, Pinned, Skipped, Priority and the own control type, limits and
  // delays; otherwise the row is inserted and RowId taken from it. Nothing without a file
  // name. Also used by the command handlers to pick up a row another item changed.
  void LoadProcessParams();
  // Writes the current limits, delays, control type, priority, pinned and skipped flags
  // into the row RowId.
  void UpdateProcessParams();
  // The same statement for any row, with the given values; takes the Database lock only,
  // so callers run it outside the table lock. Database errors raise.
  static void SaveProcessSettings(TDatabase& Database, std::int64_t RowId, const TProcessSettings& Settings);
  // The stored settings as they are now / set from Settings (the token counters are not
  // touched). Table locked.
  TProcessSettings Settings() const;
  void ApplySettings(const TProcessSettings& Settings);
  // Hands the bytes counted since the previous call to the usage queue (nothing when both
  // deltas are 0). Row id 0 is submitted too; the queue drops it.
  void SubmitUsageQueue();

  Platform::TProcessId ProcessId() const { return FProcessId; }
  std::int64_t RowId() const { return FRowId; }
  bool Loaded() const { return FLoaded; }
  const std::string& FileName() const { return FFileName; }
  const std::string& Description() const { return FDescription; }
  bool IsService() const { return FIsService; }
  bool IsCritical() const { return FIsCritical; }

  bool Pinned() const { return FPinned; }
  void SetPinned(bool Value) { FPinned = Value; }
  bool Skipped() const { return FSkipped; }
  void SetSkipped(bool Value) { FSkipped = Value; }
  Common::TPriority Priority() const { return FPriority; }
  void SetPriority(Common::TPriority Value) { FPriority = Value; }

  TShapingParams& ShapingParams() { return *FShapingParams; }
  const TShapingParams& ShapingParams() const { return *FShapingParams; }
  TDataBufferQueue& RecvQueue() { return *FRecvQueue; }
  TDataBufferQueue& SendQueue() { return *FSendQueue; }
  TConnectionDictionary& Connections() { return *FConnections; }
  const TConnectionDictionary& Connections() const { return *FConnections; }

  // Byte totals at the last usage submission.
  std::uint64_t SubmittedRecvBytes() const { return FRecvBytes; }
  std::uint64_t SubmittedSendBytes() const { return FSendBytes; }

private:
  TDatabase& FDatabase;
  TUsageQueue& FUsageQueue;
  const Platform::TProcessId FProcessId;

  std::int64_t FRowId = 0; // PROCESS.ID; 0 when the process has no row
  bool FPinned = false;
  bool FSkipped = false;  // left out of attribution, accounting and shaping
  bool FLoaded = false;   // the row existed before this item was created
  bool FRowMissing = false; // the database could not be written when the row was due
  // The process handle of the original design has no counterpart here: the process
  // information layer works by process id.
  std::string FFileName;  // full image path; empty when unreadable
  std::uint64_t FRecvBytes = 0; // receive total at the last usage submission
  std::uint64_t FSendBytes = 0;
  bool FIsService = false;
  bool FIsCritical = false;
  Common::TPriority FPriority = Common::prNormal;
  std::unique_ptr<TConnectionDictionary> FConnections;
  std::string FDescription;
  std::unique_ptr<TDataBufferQueue> FRecvQueue;
  std::unique_ptr<TDataBufferQueue> FSendQueue;
  std::unique_ptr<TShapingParams> FShapingParams;
};

} // namespace Core
