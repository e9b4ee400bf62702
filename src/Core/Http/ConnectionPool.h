#pragma once

// The bounded set of threads that serve the HTTP connections. A connection job runs for
// the connection's whole life (keep-alive), so the thread count bounds the connections
// served at once; threads start as connections need them and end after idleTimeout
// without a job (or at Shutdown).

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace Core {

class TConnectionPool {
public:
  TConnectionPool(std::size_t maxWorkers, std::size_t maxQueued,
                  std::chrono::milliseconds idleTimeout = std::chrono::hours(24));
  // Shutdown.
  ~TConnectionPool();
  TConnectionPool(const TConnectionPool&) = delete;
  TConnectionPool& operator=(const TConnectionPool&) = delete;

  // Hands the job to an idle thread, starts a thread while fewer than maxWorkers run, or
  // queues it. While maxQueued jobs wait, blocks the caller (the accept loop) until one is
  // taken. After Shutdown has begun, runs the job on the calling thread: a job must then
  // finish promptly (connection jobs see the server stopping and close).
  void Enqueue(std::function<void()> job);

  // Lets the queued jobs run, waits for all jobs and joins the threads. Idempotent.
  void Shutdown();

  std::size_t WorkerCount() const;

private:
  void WorkerLoop();
  // Joins the threads that ended for idleness.
  void JoinRetired();

  const std::size_t FMaxWorkers;
  const std::size_t FMaxQueued;
  const std::chrono::milliseconds FIdleTimeout;
  mutable std::mutex FLock;
  std::condition_variable FWork;          // a job was queued, or shutdown began
  std::condition_variable FSpace;         // a queued job was taken, or shutdown began
  std::deque<std::function<void()>> FJobs; // guarded by FLock
  std::map<std::thread::id, std::thread> FWorkers; // guarded by FLock; joined by Shutdown
  std::vector<std::thread> FRetired;      // guarded by FLock: ended for idleness, to join
  std::size_t FIdle = 0;                  // guarded by FLock: workers waiting for a job
  bool FShutdown = false;                 // guarded by FLock
  std::mutex FJoinLock;                   // serialises Shutdown callers
};

} // namespace Core
