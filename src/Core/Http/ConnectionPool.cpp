#include "Core/Http/ConnectionPool.h"

#include "Common/Exceptions.h"

namespace Core {

TConnectionPool::TConnectionPool(std::size_t maxWorkers, std::size_t maxQueued, std::chrono::milliseconds idleTimeout)
    : FMaxWorkers(maxWorkers), FMaxQueued(maxQueued), FIdleTimeout(idleTimeout) {
  QL_ASSERT("Core.Http.Server", maxWorkers > 0);
}

TConnectionPool::~TConnectionPool() { Shutdown(); }

void TConnectionPool::Enqueue(std::function<void()> job) {
  JoinRetired();
  std::unique_lock<std::mutex> lock(FLock);
  FSpace.wait(lock, [this] { return FShutdown || FJobs.size() < FMaxQueued || FIdle > FJobs.size(); });
  if (FShutdown) {
    lock.unlock();
    job();
    return;
  }
  FJobs.push_back(std::move(job));
  if (FIdle < FJobs.size() && FWorkers.size() < FMaxWorkers) {
    // The new thread waits for FLock, so it finds itself in FWorkers.
    std::thread worker([this] { WorkerLoop(); });
    const auto id = worker.get_id();
    FWorkers.emplace(id, std::move(worker));
  } else
    FWork.notify_one();
}

void TConnectionPool::Shutdown() {
  std::lock_guard<std::mutex> join(FJoinLock);
  std::vector<std::thread> workers;
  {
    std::lock_guard<std::mutex> lock(FLock);
    FShutdown = true;
    for (auto& [id, worker] : FWorkers) workers.push_back(std::move(worker));
    FWorkers.clear();
  }
  FWork.notify_all();
  FSpace.notify_all();
  for (auto& worker : workers) worker.join();
  JoinRetired();
}

void TConnectionPool::JoinRetired() {
  std::vector<std::thread> retired;
  {
    std::lock_guard<std::mutex> lock(FLock);
    retired.swap(FRetired);
  }
  for (auto& thread : retired) thread.join();
}

std::size_t TConnectionPool::WorkerCount() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FWorkers.size();
}

void TConnectionPool::WorkerLoop() {
  std::unique_lock<std::mutex> lock(FLock);
  for (;;) {
    ++FIdle;
    const bool woken = FWork.wait_for(lock, FIdleTimeout, [this] { return FShutdown || !FJobs.empty(); });
    --FIdle;
    if (!woken) {
      // Idle too long: hand our own handle over to be joined, and end.
      const auto self = FWorkers.find(std::this_thread::get_id());
      if (self != FWorkers.end()) {
        FRetired.push_back(std::move(self->second));
        FWorkers.erase(self);
      }
      return;
    }
    if (FJobs.empty()) return; // shutdown with nothing left to run
    std::function<void()> job = std::move(FJobs.front());
    FJobs.pop_front();
    FSpace.notify_one();
    lock.unlock();
    // Connection jobs catch their own failures; a job that throws anyway must not take
    // the thread (and with it the pool's bound) down.
    try {
      job();
    } catch (...) {
    }
    job = nullptr;
    lock.lock();
  }
}

} // namespace Core
