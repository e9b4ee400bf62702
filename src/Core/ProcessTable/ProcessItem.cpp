/*
 * Construction reads what IProcessInfo knows of the process, builds the queues, parameters and
 * connection map, then LoadProcessParams finds or inserts the PROCESS row for the image path.
 * Settings and ApplySettings move the stored settings between the item and a TProcessSettings
 * value. SaveProcessSettings writes them under the Database lock alone, so command handlers can
 * save first and apply to running items afterwards. SubmitUsageQueue hands the byte deltas since
 * its previous call to the usage queue and retries a row insert that a storage failure left
 * undone; the destructor makes the final call.
 */
#include "Core/ProcessTable/ProcessItem.h"

#include "Core/DB.h"
#include "Core/DBStatements.h"
#include "Core/ProcessTable/ShapingParamsRow.h"
#include "Core/UsageQueue.h"

namespace Core {

TProcessItem::TProcessItem(Platform::TProcessId ProcessId, TDatabase& Database, TUsageQueue& UsageQueue,
                           Platform::IProcessInfo& ProcessInfo)
    : FDatabase(Database), FUsageQueue(UsageQueue), FProcessId(ProcessId) {
  // The system process gets no image path, so LoadProcessParams returns at once and it keeps row
  // id 0.
  if (ProcessId != SystemProcessId) {
    FFileName = ProcessInfo.GetImagePath(ProcessId);
    if (!FFileName.empty()) {
      FDescription = ProcessInfo.GetDescription(FFileName);
      FIsService = ProcessInfo.IsService(ProcessId);
      FIsCritical = ProcessInfo.IsCritical(ProcessId);
    }
  }
  FRecvQueue = std::make_unique<TDataBufferQueue>();
  FSendQueue = std::make_unique<TDataBufferQueue>();
  // This must exist before LoadProcessParams runs, because ReadShapingParams writes the row's
  // control type, limits and delays into it.
  FShapingParams = std::make_unique<TShapingParams>();
  FConnections = std::make_unique<TConnectionDictionary>();
  LoadProcessParams();
}

TProcessItem::~TProcessItem() {
  // The last slice of usage: since the previous minute's hand-over, or since creation.
  try {
    SubmitUsageQueue();
  } catch (...) {
    // Only an allocation failure can get here; a lost slice beats ending the process
    // from a destructor.
  }
}

void TProcessItem::LoadProcessParams() {
  if (FFileName.empty())
    return;
  // The lock is held for the whole function, so the lookup and any insert that follows run as one
  // step under the Database lock.
  Cross::TSQLiteLock lock(FDatabase);
  {
    Cross::TSQLiteQuery query(FDatabase, SQL::SelectProcess);
    FDatabase.SetParamByNameAsString("FILE_NAME", FFileName);
    if (FDatabase.Next()) {
      FLoaded = true;
      FRowId = FDatabase.GetFieldByNameAsInt64("ID");
      FPinned = FDatabase.GetFieldByNameAsBool("PINNED");
      FSkipped = FDatabase.GetFieldByNameAsBool("SKIPPED");
      FPriority = PriorityFromRow(FDatabase.GetFieldByNameAsInt("PRIORITY"));
      ReadShapingParams(FDatabase, *FShapingParams);
      query.Free();
      return;
    }
    query.Free();
  }
  // Reached only when no row matched. FLoaded stays false, which marks the program as seen for the
  // first time.
  try {
    Cross::TSQLiteQuery query(FDatabase, SQL::InsertProcess);
    FDatabase.SetParamByNameAsString("FILE_NAME", FFileName);
    FDatabase.SetParamByNameAsString("FILE_DESC", FDescription);
    FDatabase.SetParamByNameAsInt("FLAGS", FIsService ? 1 : 0);
    FDatabase.Exec();
    FRowId = FDatabase.GetLastInsertRowId();
    query.Free();
    // This also clears the flag when SubmitUsageQueue retries after an earlier storage failure.
    FRowMissing = false;
  } catch (const std::exception& e) {
    // A full disk must not stop the monitoring of a new program: its row is added when
    // its usage is next due and the database can be written again.
    if (!TDBOutage::IsStorageFailure(e)) throw;
    FDatabase.Outage().WriteFailed(e.what());
    // FRowId keeps its previous value: 0 for a new item.
    FRowMissing = true;
  }
}

void TProcessItem::UpdateProcessParams() { SaveProcessSettings(FDatabase, FRowId, Settings()); }

void TProcessItem::SaveProcessSettings(TDatabase& Database, std::int64_t RowId, const TProcessSettings& Settings) {
  Cross::TSQLiteLock lock(Database);
  Cross::TSQLiteQuery query(Database, SQL::UpdateProcess);
  Database.SetParamByNameAsInt("CTRL_TYPE", Settings.CtrlType);
  Database.SetParamByNameAsInt("RECV_LIMIT", Settings.RecvLimit);
  Database.SetParamByNameAsInt("SEND_LIMIT", Settings.SendLimit);
  Database.SetParamByNameAsInt("RECV_DELAY", Settings.RecvDelay);
  Database.SetParamByNameAsInt("SEND_DELAY", Settings.SendDelay);
  Database.SetParamByNameAsInt("PRIORITY", Settings.Priority);
  Database.SetParamByNameAsBool("PINNED", Settings.Pinned);
  Database.SetParamByNameAsBool("SKIPPED", Settings.Skipped);
  Database.SetParamByNameAsInt64("ID", RowId);
  Database.Exec();
  query.Free();
}

TProcessSettings TProcessItem::Settings() const {
  const TShapingParams& p = *FShapingParams;
  return {p.CtrlType(), p.RecvLimit(), p.SendLimit(), p.RecvDelay(), p.SendDelay(), FPriority, FPinned, FSkipped};
}

void TProcessItem::ApplySettings(const TProcessSettings& Settings) {
  TShapingParams& p = *FShapingParams;
  p.SetCtrlType(Settings.CtrlType);
  p.SetRecvLimit(Settings.RecvLimit);
  p.SetSendLimit(Settings.SendLimit);
  p.SetRecvDelay(Settings.RecvDelay);
  p.SetSendDelay(Settings.SendDelay);
  FPriority = Settings.Priority;
  FPinned = Settings.Pinned;
  FSkipped = Settings.Skipped;
}

void TProcessItem::SubmitUsageQueue() {
  if (FRowMissing) {
    try {
      LoadProcessParams();
    } catch (...) {
      // Tried again at the next submission.
    }
    // Without a row the usage cannot be filed: it adds up here meanwhile.
    if (FRowMissing) return;
  }
  // The totals keep growing for the item's whole life. For example, with a receive total of 1500
  // and 1000 at the last submission, 500 is submitted and 1500 becomes the new mark.
  const std::uint64_t recvBytes = RecvFlow().ByteCount();
  const std::uint64_t sendBytes = SendFlow().ByteCount();
  const std::uint64_t recvDelta = recvBytes - FRecvBytes;
  const std::uint64_t sendDelta = sendBytes - FSendBytes;
  FRecvBytes = recvBytes;
  FSendBytes = sendBytes;
  // A slice with no traffic in either direction is not queued at all.
  if (recvDelta != 0 || sendDelta != 0)
    FUsageQueue.Submit(FRowId, recvDelta, sendDelta);
}

} // namespace Core
