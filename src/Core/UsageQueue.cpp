#include "Core/UsageQueue.h"

#include "Core/DB.h"
#include "Core/DBStatements.h"

#include "Platform/EventLog.h"

#include <exception>
#include <memory>
#include <mutex>

namespace Core {

TUsageQueue::TUsageQueue(TDatabase& Database, TClock Clock)
    : FDatabase(Database), FClock(Clock ? std::move(Clock) : TClock(&Cross::Now)) {}

TUsageQueue::~TUsageQueue() noexcept(false) {
  try {
    DequeueDatabase();
  } catch (const std::exception& e) {
    Platform::WriteEventLog(Platform::TEventLogType::Error, Platform::EVENT_SHUTDOWN_ERROR,
                            std::string("Unexpected shutdown error occurred. Error message: ") + e.what());
  } catch (...) {
    Platform::WriteEventLog(Platform::TEventLogType::Error, Platform::EVENT_SHUTDOWN_ERROR,
                            "Unexpected shutdown error occurred. Error message: unknown exception");
  }
}

void TUsageQueue::Submit(std::int64_t RowId, std::uint64_t RecvBytes, std::uint64_t SendBytes) {
  auto store = std::make_unique<TUsageStore>(RowId, RecvBytes, SendBytes);
  std::lock_guard lock(*this);
  Enqueue(std::move(store));
}

void TUsageQueue::DequeueDatabase() {
  std::lock_guard queueLock(*this);
  if (Count() == 0) return;
  Cross::TSQLiteLock dbLock(FDatabase);
  Cross::TSQLiteTransaction transaction(FDatabase);
  Cross::TSQLiteQuery query(FDatabase, SQL::UpsertUsage);
  // Date text and hour from one reading, decoded together, so a reading a hair before
  // midnight cannot give the old date with the new day's hour.
  const Cross::TDateTime now = FClock();
  FDatabase.SetParamByNameAsString("DATE", Cross::DateToSQLText(now));
  FDatabase.SetParamByNameAsInt("HOUR", Cross::HourOf(now));
  while (Count() > 0) {
    const std::unique_ptr<TUsageStore> store = Dequeue();
    if (store->RowId() == 0) continue;
    FDatabase.SetParamByNameAsInt64("PROCESS_ID", store->RowId());
    // Byte counts are stored as SQLite's signed 64-bit integers; 2^63 bytes is out of reach.
    FDatabase.SetParamByNameAsInt64("RECV_BYTES", static_cast<std::int64_t>(store->RecvBytes()));
    FDatabase.SetParamByNameAsInt64("SEND_BYTES", static_cast<std::int64_t>(store->SendBytes()));
    FDatabase.Exec();
  }
  query.Free();
  transaction.Commit();
}

} // namespace Core
