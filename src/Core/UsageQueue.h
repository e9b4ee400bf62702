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

#include "Common/Types/LockableContainers.h"
#include "Cross/SQLite/DateTime.h"

#include <cstdint>
#include <functional>
#include <utility>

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

private:
  std::int64_t FRowId;      // 0: the program has no PROCESS row; never written
  std::uint64_t FRecvBytes; // bytes
  std::uint64_t FSendBytes; // bytes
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
  // current date and hour of its program, in one transaction with one prepared upsert.
  // Records with row id 0 are dropped. An empty queue takes no Database lock. A failure
  // rolls the transaction back and raises to the caller; the records taken out of the
  // queue so far are lost, those behind the failing one stay queued.
  void DequeueDatabase();

private:
  TDatabase& FDatabase;
  const TClock FClock;
};

} // namespace Core
