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
  int inside = 0;
  std::thread worker([&] {
    raised = Platform::RaiseThreadPriority();
    inside = Platform::ThreadPriority();
  });
  worker.join();
  EXPECT_EQ(Platform::ThreadPriority(), before);
  if (geteuid() != 0) {
    // Without CAP_SYS_NICE the call reports that it could not and changes nothing.
    if (!raised) EXPECT_EQ(inside, before);
    return;
  }
  ASSERT_TRUE(raised);
  EXPECT_LT(inside, before);
}

} // namespace
