/*
 * Sorts database errors into transient storage failures and others, and keeps one outage flag. The
 * system log gets a single warning when writes start failing and a single note when they work
 * again, however many flushes fail in between.
 */
#include "Core/DBOutage.h"

#include "Cross/SQLite/SQLiteDB.h"
#include "Platform/EventLog.h"

#include <sqlite3.h>

namespace Core {

bool TDBOutage::IsStorageFailure(const std::exception& Failure) {
  const auto* e = dynamic_cast<const Cross::ESQLiteException*>(&Failure);
  if (e == nullptr) return false;
  // Masking keeps only the primary result code, so an extended code such as SQLITE_IOERR_WRITE
  // counts as SQLITE_IOERR.
  switch (e->ErrorCode() & 0xff) {
  case SQLITE_BUSY:
  case SQLITE_LOCKED:
  case SQLITE_NOMEM:
  case SQLITE_READONLY:
  case SQLITE_IOERR:
  case SQLITE_FULL:
  case SQLITE_CANTOPEN:
  case SQLITE_PROTOCOL:
    return true;
  default:
    return false;
  }
}

bool TDBOutage::IsStorageFailure(const std::exception_ptr& Failure) {
  try {
    std::rethrow_exception(Failure);
  } catch (const std::exception& e) {
    return IsStorageFailure(e);
  } catch (...) {
    return false;
  }
}

void TDBOutage::WriteFailed(const std::string& Reason) {
  {
    std::lock_guard lock(FLock);
    // Only the change from working to failing is logged, and the log is written after the lock is
    // released.
    if (FFailing) return;
    FFailing = true;
  }
  Platform::WriteEventLog(Platform::TEventLogType::Warning, 0,
                          "Cannot write the database " + FFileName + " (" + Reason +
                              "): traffic is still monitored and shaped; events and usage are kept in memory "
                              "until the database can be written again");
}

void TDBOutage::WriteSucceeded() {
  {
    std::lock_guard lock(FLock);
    // Successful writes during normal running return here without logging.
    if (!FFailing) return;
    FFailing = false;
  }
  Platform::WriteEventLog(Platform::TEventLogType::Information, 0,
                          "The database " + FFileName + " can be written again; the events and usage kept in "
                          "memory are stored");
}

bool TDBOutage::Failing() {
  std::lock_guard lock(FLock);
  return FFailing;
}

} // namespace Core
