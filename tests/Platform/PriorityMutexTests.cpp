#include "Platform/PriorityMutex.h"
#include "Platform/ThreadPriority.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

namespace {

// The calling thread's priority as the scheduler uses it now, boosts included: field 18
// of its stat line (20 for a normal nice-0 thread, negative for a real-time one).
int EffectivePriority() {
  std::ifstream file("/proc/thread-self/stat");
  std::string line;
  std::getline(file, line);
  std::istringstream fields(line.substr(line.rfind(')') + 2));
  std::string field;
  for (int i = 3; i <= 18; ++i) fields >> field;
  return std::stoi(field);
}

// The shaping timer runs in the real-time class and waits for the process table's lock:
// the holder, a normal thread, must run at the timer's priority for as long as the timer
// waits, or any busy thread of the machine keeps both waiting.
TEST(PriorityMutex, AHolderRunsAtItsWaitersPriorityWhileWaitedFor) {
  if (geteuid() != 0) GTEST_SKIP() << "needs CAP_SYS_NICE for a real-time waiter";
  Platform::TPriorityMutex mutex;
  std::atomic<bool> held{false}, waiterRealtime{false}, waiterDone{false};
  int normal = 0, boosted = 0, after = 0;
  std::thread holder([&] {
    normal = EffectivePriority();
    {
      std::lock_guard lock(mutex);
      held = true;
      // Until the waiter blocks and its priority reaches us, or five seconds.
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      do {
        boosted = EffectivePriority();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      } while (boosted >= normal && std::chrono::steady_clock::now() < end);
    }
    after = EffectivePriority();
  });
  std::thread waiter([&] {
    waiterRealtime = Platform::RaiseThreadPriority() && Platform::ThreadIsRealtime();
    while (!held) std::this_thread::yield();
    std::lock_guard lock(mutex);
    waiterDone = true;
  });
  holder.join();
  waiter.join();
  ASSERT_TRUE(waiterRealtime);
  EXPECT_TRUE(waiterDone);
  EXPECT_EQ(normal, 20);
  EXPECT_LT(boosted, 0) << "the holder kept its normal priority while a real-time thread waited";
  EXPECT_EQ(after, normal) << "the boost outlived the lock";
}

TEST(PriorityMutex, TryLockFailsWhileHeldElsewhere) {
  Platform::TPriorityMutex mutex;
  ASSERT_TRUE(mutex.try_lock());
  bool other = true;
  std::thread([&] { other = mutex.try_lock(); }).join();
  EXPECT_FALSE(other);
  mutex.unlock();
  std::thread([&] {
    other = mutex.try_lock();
    if (other) mutex.unlock();
  }).join();
  EXPECT_TRUE(other);
}

} // namespace
