/*
 * Delivers a query's answer at most once: under FLock, FDone decides whether Complete or Cancel
 * wins, and the winner takes the callback out of FCallback.
 */
#include "Core/Dns/DnsQuery.h"

#include <utility>

namespace Core {

TDnsQuery::TDnsQuery(std::string Name, TCallback Callback) : FName(std::move(Name)), FCallback(std::move(Callback)) {}

void TDnsQuery::Cancel() {
  TCallback dropped;
  {
    std::lock_guard lock(FLock);
    FDone = true;
    dropped = std::move(FCallback);
  }
  // The captures are released outside the lock.
}

bool TDnsQuery::Pending() {
  std::lock_guard lock(FLock);
  return !FDone;
}

void TDnsQuery::Complete(const std::optional<std::string>& Answer) {
  // Declared before the guard, so the moved-out callback and its captures are destroyed after the
  // lock is released.
  TCallback callback;
  std::lock_guard lock(FLock);
  if (FDone) return;
  FDone = true;
  callback = std::move(FCallback);
  if (callback) callback(Answer);
}

} // namespace Core
