/*
 * Checks TEvent: a default event starts unsignaled and auto-resets, so one successful wait
 * consumes a Set. A manual-reset event stays signaled until Reset. WaitFor takes milliseconds and
 * returns Timeout no sooner than asked, and a Set from another thread wakes an infinite wait.
 */
#include "Common/Types/Event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace Common;
using namespace std::chrono_literals;

TEST(Event, AutoResetIsConsumedByOneWait) {
  TEvent event;
  event.Set();
  EXPECT_EQ(event.WaitFor(0), TWaitResult::Signaled);
  EXPECT_EQ(event.WaitFor(0), TWaitResult::Timeout);
}

TEST(Event, ManualResetStaysSignaledUntilReset) {
  TEvent event(/*ManualReset=*/true, /*InitialState=*/true);
  EXPECT_EQ(event.WaitFor(0), TWaitResult::Signaled);
  EXPECT_EQ(event.WaitFor(0), TWaitResult::Signaled);
  event.Reset();
  EXPECT_EQ(event.WaitFor(0), TWaitResult::Timeout);
}

TEST(Event, TimeoutWaitsAtLeastTheGivenTime) {
  TEvent event;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(event.WaitFor(30), TWaitResult::Timeout);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
}

TEST(Event, SetFromAnotherThreadWakesInfiniteWait) {
  TEvent event;
  std::thread setter([&] {
    std::this_thread::sleep_for(10ms);
    event.Set();
  });
  EXPECT_EQ(event.WaitFor(TEvent::Infinite), TWaitResult::Signaled);
  setter.join();
}

// After the first Set, the main thread waits until one waiter is released, then gives the other 30
// ms; a second release would show an auto-reset Set waking both.
TEST(Event, AutoResetReleasesOneWaiterPerSet) {
  TEvent event;
  std::atomic<int> released{0};
  auto waiter = [&] {
    event.WaitFor(TEvent::Infinite);
    ++released;
  };
  std::thread first(waiter);
  std::thread second(waiter);
  event.Set();
  while (released.load() == 0)
    std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(released.load(), 1);
  // The second Set frees the remaining waiter, so both joins return and the count reaches 2.
  event.Set();
  first.join();
  second.join();
  EXPECT_EQ(released.load(), 2);
}
