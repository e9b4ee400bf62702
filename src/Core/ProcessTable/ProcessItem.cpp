#include "Core/ProcessTable/ProcessItem.h"

#include "Core/DB.h"
#include "Core/DBStatements.h"
#include "Core/ProcessTable/ShapingParamsRow.h"
#include "Core/UsageQueue.h"

namespace Core {

TProcessItem::TProcessItem(Platform::TProcessId ProcessId, TDatabase& Database, TUsageQueue& UsageQueue,
                           Platform::IProcessInfo& ProcessInfo)
    : FDatabase(Database), FUsageQueue(UsageQueue), FProcessId(ProcessId) {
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
  try {
    Cross::TSQLiteQuery query(FDatabase, SQL::InsertProcess);
    FDatabase.SetParamByNameAsString("FILE_NAME", FFileName);
    FDatabase.SetParamByNameAsString("FILE_DESC", FDescription);
    FDatabase.SetParamByNameAsInt("FLAGS", FIsService ? 1 : 0);
    FDatabase.Exec();
    FRowId = FDatabase.GetLastInsertRowId();
    query.Free();
    FRowMissing = false;
  } catch (const std::exception& e) {
    // A full disk must not stop the monitoring of a new program: its row is added when
    // its usage is next due and the database can be written again.
    if (!TDBOutage::IsStorageFailure(e)) throw;
    FDatabase.Outage().WriteFailed(e.what());
    FRowMissing = true;
  }
}

void TProcessItem::UpdateProcessParams() {
  Cross::TSQLiteLock lock(FDatabase);
  Cross::TSQLiteQuery query(FDatabase, SQL::UpdateProcess);
  BindShapingParams(FDatabase, *FShapingParams);
  FDatabase.SetParamByNameAsInt("PRIORITY", FPriority);
  FDatabase.SetParamByNameAsBool("PINNED", FPinned);
  FDatabase.SetParamByNameAsBool("SKIPPED", FSkipped);
  FDatabase.SetParamByNameAsInt64("ID", FRowId);
  FDatabase.Exec();
  query.Free();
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
  const std::uint64_t recvBytes = RecvFlow().ByteCount();
  const std::uint64_t sendBytes = SendFlow().ByteCount();
  const std::uint64_t recvDelta = recvBytes - FRecvBytes;
  const std::uint64_t sendDelta = sendBytes - FSendBytes;
  FRecvBytes = recvBytes;
  FSendBytes = sendBytes;
  if (recvDelta != 0 || sendDelta != 0)
    FUsageQueue.Submit(FRowId, recvDelta, sendDelta);
}

} // namespace Core
