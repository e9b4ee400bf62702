#pragma once

// Read-only connections to the service's database for the usage reports. A report over
// years of hourly rows takes seconds; on a connection of its own it never holds the
// Database lock that the settings setters, the usage queue and the logger need, and the
// write-ahead log lets it read beside the writer. Connections are opened on first use and
// kept for the next report; one report uses one connection at a time.

#include "Cross/SQLite/SQLiteDB.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Core {

class TUsageConnections {
public:
  // fileName: the database file (TDatabase::FileName()).
  explicit TUsageConnections(std::string fileName);
  ~TUsageConnections();

  // A connection lent for a scope, locked while lent.
  class TLease {
  public:
    TLease(TUsageConnections& owner, std::unique_ptr<Cross::TSQLiteDBEx> connection);
    ~TLease();
    TLease(const TLease&) = delete;
    TLease& operator=(const TLease&) = delete;
    Cross::TSQLiteDBEx& operator*() { return *FConnection; }
    Cross::TSQLiteDBEx* operator->() { return FConnection.get(); }

  private:
    TUsageConnections& FOwner;
    std::unique_ptr<Cross::TSQLiteDBEx> FConnection;
  };

  // An idle connection, or a new one ("PRAGMA query_only = ON", the writer's busy
  // time-out, empty dates bound as NULL). Opening failures raise ESQLiteException.
  TLease Acquire();

private:
  void Release(std::unique_ptr<Cross::TSQLiteDBEx> connection);

  const std::string FFileName;
  std::mutex FLock; // guards FIdle
  std::vector<std::unique_ptr<Cross::TSQLiteDBEx>> FIdle;
};

} // namespace Core
