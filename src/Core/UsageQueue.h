#pragma once

// The usage queue (unit Core.UsageQueue): per-program byte deltas wait here until the
// Timer writes them, once a minute, into the hourly USAGE table in one transaction. The
// engine's single instance, UsageQueue, is owned by TMainClass.
//
// Threads and locks. Submit runs on the Timer thread (under the process table's lock) and
// on whatever thread destroys a process item. DequeueDatabase runs on the Timer thread
// and at destruction; it holds the queue's lock while it writes, then the Database lock
// inside it. Lock order: process table, the queue, then Database.
//
// Usage is filed under the local date and hour of the flush, not of the traffic: a
// program gets one USAGE row per hour holding the sum of the deltas flushed in that hour.
//
// A database that cannot be written (a full disk, a failing one, a lock held outside) is
// not fatal: the records stay queued, each keeping the date and hour of the first flush
// that could not write it, and go in with the next flush that can. Records of one program
// and hour are merged while they wait, so the queue grows by at most one record per
// program and hour however long the disk stays full, and nothing is lost.

#include "Common/Types/LockableContainers.h"
#include "Cross/SQLite/DateTime.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace Core {

class TDatabase;

// One queued usage record: the program's PROCESS row id and its byte deltas.
class TUsageStore {
public:
  TUsageStore(std::int64_t RowId, std::uint64_t RecvBytes, std::uint64_t SendBytes)
      : FRowId(RowId), FRecvBytes(RecvBytes), FSendBytes(SendBytes) {}

  std::int64_t RowId() const { return FRowId; }
  std::uint64_t RecvBytes() const { return FRecvBytes; }
  std::uint64_t SendBytes() const { return FSendBytes; }
  // The flush time that files this record: 0 until a flush failed to write it.
  Cross::TDateTime Filed() const { return FFiled; }

  void SetFiled(Cross::TDateTime Value) { FFiled = Value; }
  void Add(std::uint64_t RecvBytes, std::uint64_t SendBytes) {
    FRecvBytes += RecvBytes;
    FSendBytes += SendBytes;
  }

private:
  std::int64_t FRowId;      // 0: the program has no PROCESS row; never written
  std::uint64_t FRecvBytes; // bytes
  std::uint64_t FSendBytes; // bytes
  Cross::TDateTime FFiled = 0;
};

// The queue's own lock (Lock/Unlock, or a lock_guard on the queue) guards its records.
class TUsageQueue : public Common::TLockableObjectQueue<TUsageStore> {
public:
  // The local wall-clock time that decides the DATE and HOUR of a flush.
  using TClock = std::function<Cross::TDateTime()>;

  // Database is not owned and must outlive the queue. An empty Clock reads Cross::Now.
  explicit TUsageQueue(TDatabase& Database, TClock Clock = {});
  // Writes what is still queued. A failed write cannot be raised from here: it goes to
  // the system event log as a shutdown error (call DequeueDatabase first to see it).
  ~TUsageQueue() noexcept(false);

  // Any thread: queues one record. Records are not merged here; the upsert adds them up.
  void Submit(std::int64_t RowId, std::uint64_t RecvBytes, std::uint64_t SendBytes);

  // Timer thread, every 60 seconds: writes every queued record into the USAGE row of the
  // current date and hour of its program (or of the hour it waits for, see above), in one
  // transaction with one prepared upsert. Records with row id 0 are dropped. An empty
  // queue takes no Database lock. A failure because the database cannot be written
  // (TDBOutage::IsStorageFailure) rolls back and keeps every record queued, raising
  // nothing. Any other failure rolls back and raises to the caller; the records up to
  // the failing one are lost, those behind it stay queued.
  void DequeueDatabase();

private:
  using TBatch = std::vector<std::unique_ptr<TUsageStore>>;
  // Writes the batch in one transaction; Written counts the records done before a failure.
  void WriteBatch(const TBatch& Batch, Cross::TDateTime Now, size_t& Written);
  // Puts a batch that could not be written back, filed under Now, merged per program
  // and hour. Queue lock held.
  void Requeue(TBatch& Batch, Cross::TDateTime Now);

  TDatabase& FDatabase;
  const TClock FClock;
};

} // namespace Core
