#pragma once

// The bounded set of threads that serve the HTTP connections. A connection job runs for
// the connection's whole life (keep-alive), so the thread count bounds the connections
// served at once; threads start as connections need them and stay until Shutdown.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace Core {

class TConnectionPool {
public:
  TConnectionPool(std::size_t maxWorkers, std::size_t maxQueued);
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

  const std::size_t FMaxWorkers;
  const std::size_t FMaxQueued;
  mutable std::mutex FLock;
  std::condition_variable FWork;          // a job was queued, or shutdown began
  std::condition_variable FSpace;         // a queued job was taken, or shutdown began
  std::deque<std::function<void()>> FJobs; // guarded by FLock
  std::vector<std::thread> FWorkers;      // guarded by FLock; joined by Shutdown
  std::size_t FIdle = 0;                  // guarded by FLock: workers waiting for a job
  bool FShutdown = false;                 // guarded by FLock
  std::mutex FJoinLock;                   // serialises Shutdown callers
};

} // namespace Core
