/*
 * Lends pooled read-only connections to the database file. Acquire takes an idle connection under
 * FLock, or opens and configures a new one. The returned TLease locks the connection for as long
 * as it lives; its destructor unlocks it and hands it to Release, which keeps it for the next
 * Acquire.
 */
#include "Core/Http/Handlers/UsageConnections.h"

#include "Core/DBStatements.h"

namespace Core {

namespace {
// More idle connections than concurrent reports are not kept.
constexpr std::size_t MaxIdle = 4;
} // namespace

TUsageConnections::TUsageConnections(std::string fileName) : FFileName(std::move(fileName)) {}

TUsageConnections::~TUsageConnections() = default;

TUsageConnections::TLease::TLease(TUsageConnections& owner, std::unique_ptr<Cross::TSQLiteDBEx> connection)
    : FOwner(owner), FConnection(std::move(connection)) {
  FConnection->Lock();
}

TUsageConnections::TLease::~TLease() {
  // Unlocked before it goes back to the pool, so an idle connection is never held locked.
  FConnection->Unlock();
  FOwner.Release(std::move(FConnection));
}

TUsageConnections::TLease TUsageConnections::Acquire() {
  {
    std::lock_guard guard(FLock);
    if (!FIdle.empty()) {
      auto connection = std::move(FIdle.back());
      FIdle.pop_back();
      return TLease(*this, std::move(connection));
    }
  }
  // Opened outside FLock, so other reports can take or return idle connections while this file
  // opens.
  auto connection = std::make_unique<Cross::TSQLiteDBEx>(FFileName);
  {
    // The setup runs under the connection's own lock, as every later statement on it does through
    // TLease.
    Cross::TSQLiteLock lock(*connection);
    connection->SetNullEmptyStrings(true);
    connection->SetNullZeroDateTime(true);
    connection->SetBusyTimeout(SQL::BusyTimeoutMs);
    connection->ExecSQL(SQL::PragmaQueryOnly);
  }
  return TLease(*this, std::move(connection));
}

void TUsageConnections::Release(std::unique_ptr<Cross::TSQLiteDBEx> connection) {
  std::lock_guard guard(FLock);
  // Once MaxIdle connections are idle, any further one is not kept and closes as its unique_ptr
  // goes out of scope.
  if (FIdle.size() < MaxIdle) FIdle.push_back(std::move(connection));
}

} // namespace Core
