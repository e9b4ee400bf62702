/*
 * Checks the login throttle against times passed in rather than read from the clock, so the bursts
 * run without sleeping. DelayFor reports the wait owed by a client key before an attempt. Failed
 * records a failure at a given time; it returns 5 at the fifth failure of a burst and 0 otherwise.
 * Only Wait and Stop involve real threads.
 */
#include "Core/Http/LoginThrottle.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

using namespace std::chrono_literals;
using Core::TLoginThrottle;

namespace {

TEST(LoginThrottle, DelayGrowsAfterFiveFailuresPerClientAndBurstsEnd) {
  TLoginThrottle throttle;
  const auto t0 = TLoginThrottle::TClock::now();
  std::vector<std::size_t> logged;
  std::vector<long long> delays;
  for (int i = 0; i < 12; ++i) {
    delays.push_back(throttle.DelayFor("10.0.0.7", t0 + i * 1s).count());
    logged.push_back(throttle.Failed("10.0.0.7", t0 + i * 1s));
  }
  // The sixth attempt, after five failures, waits 250; each further failure doubles it (500, 1000,
  // ...) up to 8000, where the eleventh and twelfth attempts stay.
  const std::vector<long long> expectedDelays{0, 0, 0, 0, 0, 250, 500, 1000, 2000, 4000, 8000, 8000};
  EXPECT_EQ(delays, expectedDelays);
  // Logged once, when the fifth failure crossed the threshold.
  const std::vector<std::size_t> expectedLog{0, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(logged, expectedLog);

  // Another client, and another account on loopback, are not slowed.
  EXPECT_EQ(throttle.DelayFor("10.0.0.8", t0 + 12s).count(), 0);
  // Keys are plain strings, so a loopback key carrying an account is kept apart from every address
  // key.
  EXPECT_EQ(throttle.DelayFor("127.0.0.1 (uid 0)", t0 + 12s).count(), 0);

  // A minute after the last failure the burst is over: no delay, and a new burst is
  // logged again.
  EXPECT_EQ(throttle.DelayFor("10.0.0.7", t0 + 11s + 60s).count(), 0);
  std::size_t again = 0;
  // A fresh burst at 80s, 69s after the last failure, reports 5 again at its fifth failure; max
  // keeps that one nonzero result.
  for (int i = 0; i < 5; ++i) again = std::max(again, throttle.Failed("10.0.0.7", t0 + 80s + i * 1s));
  EXPECT_EQ(again, 5u);
}

TEST(LoginThrottle, FailuresSpreadOverMoreThanAMinuteAreNotSlowed) {
  TLoginThrottle throttle;
  const auto t0 = TLoginThrottle::TClock::now();
  for (int i = 0; i < 20; ++i) {
    // At 65s the failures within the preceding minute are those at 13, 26, 39 and 52s, four of
    // them, so the count never reaches the five the first test needs.
    EXPECT_EQ(throttle.DelayFor("10.0.0.9", t0 + i * 13s).count(), 0) << i;
    throttle.Failed("10.0.0.9", t0 + i * 13s);
  }
}

TEST(LoginThrottle, ClientTableIsBounded) {
  Core::TLoginThrottleLimits limits;
  limits.MaxClients = 100;
  TLoginThrottle throttle(limits);
  const auto t0 = TLoginThrottle::TClock::now();
  for (int i = 0; i < 1000; ++i) throttle.Failed("10.1." + std::to_string(i / 256) + "." + std::to_string(i % 256), t0);
  EXPECT_LE(throttle.ClientCount(), 100u);
}

TEST(LoginThrottle, StopEndsWaitsAtOnce) {
  TLoginThrottle throttle;
  // Wait blocks for up to 30s on another thread; Stop after 50ms must wake it long before that.
  auto waiting = std::async(std::launch::async, [&] { return throttle.Wait(30s); });
  std::this_thread::sleep_for(50ms);
  throttle.Stop();
  ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
  // A stopped wait returns false, and a later Wait returns false at once instead of sleeping.
  EXPECT_FALSE(waiting.get());
  EXPECT_FALSE(throttle.Wait(30s));
}

} // namespace
