#pragma once

// One asynchronous name query: the handle shared by whoever asked (a connection endpoint)
// and the resolver that runs it. The asker keeps it to cancel the query; the resolver
// keeps it until the answer has been delivered or dropped.
//
// Threads: Complete runs on the resolver's thread, Cancel on any other. FLock is held
// while the callback runs, so once Cancel has returned the callback is not running and
// never will: the asker may then free everything the callback refers to. Consequently the
// callback must not call Cancel on its own query (it would wait for itself).

#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace Core {

class TDnsQuery {
public:
  // The answer: the name found, or nothing when the query failed or found none.
  using TCallback = std::function<void(const std::optional<std::string>& Answer)>;

  TDnsQuery(std::string Name, TCallback Callback);
  TDnsQuery(const TDnsQuery&) = delete;
  TDnsQuery& operator=(const TDnsQuery&) = delete;

  // The name asked for (e.g. "4.3.2.1.IN-ADDR.ARPA").
  const std::string& Name() const { return FName; }

  // Any thread but the callback's own. Waits for a running callback to return.
  void Cancel();
  // Neither answered nor cancelled yet.
  bool Pending();
  // Resolver thread: delivers the answer once, unless the query was cancelled.
  void Complete(const std::optional<std::string>& Answer);

private:
  const std::string FName;
  std::mutex FLock;
  bool FDone = false;   // guarded by FLock: answered or cancelled
  TCallback FCallback;  // guarded by FLock; released once done, with what it captured
};

} // namespace Core
