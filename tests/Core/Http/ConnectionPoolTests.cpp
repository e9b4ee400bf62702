/*
 * Tests Core::TConnectionPool only through Enqueue, WorkerCount and Shutdown, with the first
 * constructor argument acting as the thread bound, the second as the queue bound and the optional
 * third as the idle time. A TGate holds jobs on their threads, so each test decides when workers
 * become free and can read thread counts and blocking while jobs are still held. Timing checks
 * poll with a five-second deadline rather than sleeping a fixed time, except where a short pause
 * must pass.
 */
#include "Core/Http/ConnectionPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

using namespace std::chrono_literals;

namespace {

// A job that holds its thread until released.
struct TGate {
  // Set once to release every job waiting on Opened; a promise can be set only once, so each gate
  // serves one batch.
  std::promise<void> Open;
  // Shared so that many jobs can wait on the one signal.
  std::shared_future<void> Opened = Open.get_future().share();
};

TEST(ConnectionPool, StartsThreadsAsNeededUpToTheBound) {
  // Three threads and ten queue slots: of five held jobs, three run and two wait in the queue.
  Core::TConnectionPool pool(3, 10);
  // Threads start with the first job, not with the pool.
  EXPECT_EQ(pool.WorkerCount(), 0u);
  TGate gate;
  std::atomic<int> running{0};
  for (int i = 0; i < 5; ++i)
    pool.Enqueue([&] {
      ++running;
      gate.Opened.wait();
    });
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (running < 3 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  // Extra time for a fourth thread to start, so the counts below would see it.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(running, 3);
  EXPECT_EQ(pool.WorkerCount(), 3u);
  gate.Open.set_value();
  // The two queued jobs run once the gate is open, before Shutdown returns.
  pool.Shutdown();
  EXPECT_EQ(running, 5); // queued jobs ran before the threads ended
}

TEST(ConnectionPool, FullQueueBlocksTheCaller) {
  // One thread and one queue slot: a running job and a queued one fill the pool.
  Core::TConnectionPool pool(1, 1);
  TGate gate;
  pool.Enqueue([&] { gate.Opened.wait(); }); // running
  pool.Enqueue([] {});                       // queued
  // Run on its own thread because this Enqueue is expected to block.
  auto third = std::async(std::launch::async, [&] { pool.Enqueue([] {}); });
  EXPECT_EQ(third.wait_for(200ms), std::future_status::timeout);
  gate.Open.set_value();
  // The worker finishes, takes the queued job and frees the slot the blocked call waits for.
  EXPECT_EQ(third.wait_for(5s), std::future_status::ready);
}

TEST(ConnectionPool, IdleThreadsAreReused) {
  Core::TConnectionPool pool(8, 8);
  for (int i = 0; i < 20; ++i) {
    std::promise<void> done;
    pool.Enqueue([&] { done.set_value(); });
    done.get_future().wait();
    // Without this pause the next Enqueue may arrive before the worker is idle and start a second
    // thread, which the bound of 2 allows.
    std::this_thread::sleep_for(1ms); // the worker is back to waiting
  }
  EXPECT_LE(pool.WorkerCount(), 2u);
}

TEST(ConnectionPool, AfterShutdownJobsRunOnTheCaller) {
  Core::TConnectionPool pool(2, 2);
  pool.Shutdown();
  std::thread::id ranOn;
  pool.Enqueue([&] { ranOn = std::this_thread::get_id(); });
  // After Shutdown, Enqueue ran the job itself before returning.
  EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST(ConnectionPool, ShutdownReleasesABlockedCaller) {
  Core::TConnectionPool pool(1, 1);
  TGate gate;
  pool.Enqueue([&] { gate.Opened.wait(); });
  pool.Enqueue([] {});
  auto blocked = std::async(std::launch::async, [&] { pool.Enqueue([] {}); });
  EXPECT_EQ(blocked.wait_for(100ms), std::future_status::timeout);
  // Run on its own thread, since Shutdown waits for the held job.
  auto stopping = std::async(std::launch::async, [&] { pool.Shutdown(); });
  // The blocked Enqueue returns before the gate opens.
  EXPECT_EQ(blocked.wait_for(5s), std::future_status::ready);
  gate.Open.set_value();
  EXPECT_EQ(stopping.wait_for(5s), std::future_status::ready);
}

TEST(ConnectionPool, ThreadsOfABurstEndWhenIdleAndNewOnesStartLater) {
  // Threads idle for 100ms end.
  Core::TConnectionPool pool(8, 8, 100ms);
  for (int round = 0; round < 2; ++round) {
    TGate gate;
    std::atomic<int> running{0};
    for (int i = 0; i < 6; ++i)
      pool.Enqueue([&] {
        ++running;
        gate.Opened.wait();
      });
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (running < 6 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(pool.WorkerCount(), 6u) << "round " << round;
    gate.Open.set_value();
    deadline = std::chrono::steady_clock::now() + 5s;
    while (pool.WorkerCount() > 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(pool.WorkerCount(), 0u) << "round " << round;
  }
  std::promise<void> done;
  // With no threads left, a new job still starts one and runs.
  pool.Enqueue([&] { done.set_value(); });
  EXPECT_EQ(done.get_future().wait_for(5s), std::future_status::ready);
}

} // namespace
