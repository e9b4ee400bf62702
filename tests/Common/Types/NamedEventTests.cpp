/*
 * Tests an event registry keyed by name and a wait over several events. OpenNamedEvent returns one
 * shared event per name while any handle to it lives, ignores the arguments of later opens, and
 * makes a new event once every handle is gone. WaitForAnyEvent returns the index of a signaled
 * event, preferring the lowest, or -1 on time-out, and resets only the auto-reset event it
 * returns.
 */
#include "Common/Types/Event.h"
#include "Common/Types/NamedEvent.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <thread>

using namespace Common;

TEST(NamedEvent, SameNameGivesTheSameEventWhileHeld) {
  auto a = OpenNamedEvent("NamedEventTests.Same");
  auto b = OpenNamedEvent("NamedEventTests.Same", /*ManualReset=*/true, /*InitialState=*/true);
  EXPECT_EQ(a.get(), b.get());
  // The second open's arguments are ignored: still auto-reset and not signaled.
  EXPECT_EQ(b->WaitFor(0), TWaitResult::Timeout);
  a->Set();
  EXPECT_EQ(b->WaitFor(0), TWaitResult::Signaled);
  // a and b are one auto-reset event, so b's successful wait used up the single Set and a now
  // times out.
  EXPECT_EQ(a->WaitFor(0), TWaitResult::Timeout);
  EXPECT_NE(OpenNamedEvent("NamedEventTests.Other").get(), a.get());
}

TEST(NamedEvent, ReleasedNameStartsAFreshEvent) {
  {
    auto event = OpenNamedEvent("NamedEventTests.Fresh");
    event->Set();
  }
  // The only handle was released at the end of the block, so this open creates a new unsignaled
  // event and the earlier Set is not seen.
  EXPECT_EQ(OpenNamedEvent("NamedEventTests.Fresh")->WaitFor(0), TWaitResult::Timeout);
}

TEST(WaitForAnyEvent, ReturnsTheFirstSignaledAndConsumesOnlyIt) {
  TEvent first, second, manual(/*ManualReset=*/true);
  std::array<TEvent*, 3> events{&first, &second, &manual};
  EXPECT_EQ(WaitForAnyEvent(events, 0), -1);
  second.Set();
  manual.Set();
  // Indexes 1 and 2 are both signaled and the lower one is returned.
  EXPECT_EQ(WaitForAnyEvent(events, 0), 1);
  EXPECT_EQ(WaitForAnyEvent(events, 0), 2); // second was consumed
  EXPECT_EQ(WaitForAnyEvent(events, 0), 2); // manual-reset stays signaled
  manual.Reset();
  EXPECT_EQ(WaitForAnyEvent(events, 10), -1);
}

TEST(WaitForAnyEvent, WakesOnSetFromAnotherThread) {
  TEvent a, b;
  std::array<TEvent*, 2> events{&a, &b};
  // Each round starts the setter just before waiting, so the Set may land before the wait begins
  // or during it.
  for (int round = 0; round < 200; ++round) {
    std::thread setter([&b] { b.Set(); });
    EXPECT_EQ(WaitForAnyEvent(events, TEvent::Infinite), 1);
    setter.join();
  }
}

TEST(WaitForAnyEvent, TimesOutAfterAboutTheTimeout) {
  TEvent a;
  std::array<TEvent*, 1> events{&a};
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(WaitForAnyEvent(events, 30), -1);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
}
