#include "Core/UsageQueue.h"

#include "Core/DB.h"
#include "Core/DBStatements.h"

#include "Platform/EventLog.h"

#include <algorithm>
#include <exception>
#include <map>
#include <string>
#include <tuple>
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
  std::lock_guard lock(*this);
  if (Count() > 0)
    Platform::WriteEventLog(Platform::TEventLogType::Warning, 0,
                            std::to_string(Count()) + " usage records were not stored: the database could not be written");
}

void TUsageQueue::Submit(std::int64_t RowId, std::uint64_t RecvBytes, std::uint64_t SendBytes) {
  auto store = std::make_unique<TUsageStore>(RowId, RecvBytes, SendBytes);
  std::lock_guard lock(*this);
  Enqueue(std::move(store));
}

void TUsageQueue::DequeueDatabase() {
  std::lock_guard queueLock(*this);
  if (Count() == 0) return;
  // Date text and hour from one reading, decoded together, so a reading a hair before
  // midnight cannot give the old date with the new day's hour.
  const Cross::TDateTime now = FClock();
  TBatch batch;
  batch.reserve(static_cast<size_t>(Count()));
  while (Count() > 0) batch.push_back(Dequeue());
  size_t written = 0;
  try {
    WriteBatch(batch, now, written);
  } catch (const std::exception& e) {
    if (!TDBOutage::IsStorageFailure(e)) {
      // The rows themselves failed: those up to the failing one are lost, as they would
      // be had they been written one by one.
      for (size_t i = std::min(written + 1, batch.size()); i < batch.size(); ++i) Enqueue(std::move(batch[i]));
      throw;
    }
    Requeue(batch, now);
    FDatabase.Outage().WriteFailed(e.what());
    return;
  }
  FDatabase.Outage().WriteSucceeded();
}

void TUsageQueue::WriteBatch(const TBatch& Batch, Cross::TDateTime Now, size_t& Written) {
  Written = 0;
  Cross::TSQLiteLock dbLock(FDatabase);
  Cross::TSQLiteTransaction transaction(FDatabase);
  Cross::TSQLiteQuery query(FDatabase, SQL::UpsertUsage);
  // DATE and HOUR are bound again only when a waiting record's hour differs.
  std::string boundDate;
  int boundHour = -1;
  for (const std::unique_ptr<TUsageStore>& store : Batch) {
    if (store->RowId() != 0) {
      const Cross::TDateTime filed = store->Filed() != 0 ? store->Filed() : Now;
      const std::string date = Cross::DateToSQLText(filed);
      const int hour = Cross::HourOf(filed);
      if (date != boundDate || hour != boundHour) {
        FDatabase.SetParamByNameAsString("DATE", date);
        FDatabase.SetParamByNameAsInt("HOUR", hour);
        boundDate = date;
        boundHour = hour;
      }
      FDatabase.SetParamByNameAsInt64("PROCESS_ID", store->RowId());
      // Byte counts are stored as SQLite's signed 64-bit integers; 2^63 bytes is out of reach.
      FDatabase.SetParamByNameAsInt64("RECV_BYTES", static_cast<std::int64_t>(store->RecvBytes()));
      FDatabase.SetParamByNameAsInt64("SEND_BYTES", static_cast<std::int64_t>(store->SendBytes()));
      FDatabase.Exec();
    }
    ++Written;
  }
  query.Free();
  transaction.Commit();
}

void TUsageQueue::Requeue(TBatch& Batch, Cross::TDateTime Now) {
  // Nothing else was queued meanwhile: producers wait for the queue lock.
  std::map<std::tuple<std::int64_t, std::string, int>, TUsageStore*> merged;
  for (std::unique_ptr<TUsageStore>& store : Batch) {
    if (store->RowId() == 0) continue; // never written anyway
    if (store->Filed() == 0) store->SetFiled(Now);
    const auto key = std::make_tuple(store->RowId(), Cross::DateToSQLText(store->Filed()), Cross::HourOf(store->Filed()));
    if (const auto it = merged.find(key); it != merged.end()) {
      it->second->Add(store->RecvBytes(), store->SendBytes());
      continue;
    }
    merged.emplace(key, store.get());
    Enqueue(std::move(store));
  }
}

} // namespace Core
