#include "Platform/ThreadPriority.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <thread>

namespace {

// The raise must stay on the calling thread: the service's other threads (HTTP, database,
// packet readers) keep the normal priority, or the raise would mean nothing.
TEST(ThreadPriority, RaisesOnlyTheCallingThread) {
  const int before = Platform::ThreadPriority();
  bool raised = false;
  bool realtime = false;
  int inside = 0;
  std::thread worker([&] {
    raised = Platform::RaiseThreadPriority();
    inside = Platform::ThreadPriority();
    realtime = Platform::ThreadIsRealtime();
  });
  worker.join();
  EXPECT_EQ(Platform::ThreadPriority(), before);
  EXPECT_FALSE(Platform::ThreadIsRealtime());
  if (geteuid() != 0) {
    // Without CAP_SYS_NICE the call reports that it could not and changes nothing.
    if (!raised) {
      EXPECT_EQ(inside, before);
    }
    return;
  }
  ASSERT_TRUE(raised);
  EXPECT_LT(inside, before);
  EXPECT_TRUE(realtime) << "root may use the real-time class here";
}

// A pooled command thread that kept the lowered priority of a report would carry it into
// every later command; nested scopes each give back what they found.
TEST(ThreadPriority, BackgroundScopeGivesBackThePriorityItFound) {
  if (geteuid() != 0) GTEST_SKIP() << "needs CAP_SYS_NICE to come back up";
  std::thread worker([] {
    const int normal = Platform::ThreadPriority();
    {
      Platform::TBackgroundPriorityScope background;
      const int low = Platform::ThreadPriority();
      EXPECT_GT(low, normal);
      {
        Platform::TBackgroundPriorityScope nested;
        EXPECT_EQ(Platform::ThreadPriority(), low);
      }
      EXPECT_EQ(Platform::ThreadPriority(), low);
    }
    EXPECT_EQ(Platform::ThreadPriority(), normal);
    // A raised thread (the shaping timer) goes down and back up to where it was.
    ASSERT_TRUE(Platform::RaiseThreadPriority());
    const int raised = Platform::ThreadPriority();
    {
      Platform::TBackgroundPriorityScope background;
      EXPECT_GT(Platform::ThreadPriority(), raised);
    }
    EXPECT_EQ(Platform::ThreadPriority(), raised);
  });
  worker.join();
}

} // namespace
