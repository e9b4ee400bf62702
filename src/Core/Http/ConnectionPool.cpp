#include "Core/Http/ConnectionPool.h"

#include "Common/Exceptions.h"

namespace Core {

TConnectionPool::TConnectionPool(std::size_t maxWorkers, std::size_t maxQueued)
    : FMaxWorkers(maxWorkers), FMaxQueued(maxQueued) {
  QL_ASSERT("Core.Http.Server", maxWorkers > 0);
}

TConnectionPool::~TConnectionPool() { Shutdown(); }

void TConnectionPool::Enqueue(std::function<void()> job) {
  std::unique_lock<std::mutex> lock(FLock);
  FSpace.wait(lock, [this] { return FShutdown || FJobs.size() < FMaxQueued || FIdle > FJobs.size(); });
  if (FShutdown) {
    lock.unlock();
    job();
    return;
  }
  FJobs.push_back(std::move(job));
  if (FIdle < FJobs.size() && FWorkers.size() < FMaxWorkers)
    FWorkers.emplace_back([this] { WorkerLoop(); });
  else
    FWork.notify_one();
}

void TConnectionPool::Shutdown() {
  std::lock_guard<std::mutex> join(FJoinLock);
  std::vector<std::thread> workers;
  {
    std::lock_guard<std::mutex> lock(FLock);
    FShutdown = true;
    workers.swap(FWorkers);
  }
  FWork.notify_all();
  FSpace.notify_all();
  for (auto& worker : workers) worker.join();
}

std::size_t TConnectionPool::WorkerCount() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FWorkers.size();
}

void TConnectionPool::WorkerLoop() {
  std::unique_lock<std::mutex> lock(FLock);
  for (;;) {
    ++FIdle;
    FWork.wait(lock, [this] { return FShutdown || !FJobs.empty(); });
    --FIdle;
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
