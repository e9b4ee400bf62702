/*
 * Tests the thread base class through two subclasses that start in their constructor and stop in
 * their destructor. Terminate wakes an Execute loop blocked on the shutdown event.
 * TerminateAndWait may be called repeatedly and from several threads, a second Start raises an
 * assertion exception, and an exception that escapes Execute is kept for FatalException after the
 * thread ends.
 */
#include "Common/Types/WaitableThread.h"

#include "Common/Exceptions.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace Common;
using namespace std::chrono_literals;

namespace {

// The usual loop: wait on the shutdown event with a long period, work on time-out.
class TPollingThread : public TWaitableThread {
public:
  TPollingThread() { Start(); }
  // Stopping here joins the thread before Rounds and Work are destroyed, because Execute still
  // uses them until it returns.
  ~TPollingThread() override { TerminateAndWait(); }

  std::atomic<int> Rounds{0};
  std::vector<int> Work; // used by Execute until the thread ends

  void StartAgain() { Start(); }

protected:
  void Execute() override {
    while (!Terminated()) {
      Work.push_back(Rounds.load());
      ++Rounds;
      if (FShutdown.WaitFor(10'000) == TWaitResult::Signaled)
        break;
    }
  }
};

class TFailingThread : public TWaitableThread {
public:
  TFailingThread() { Start(); }
  ~TFailingThread() override { TerminateAndWait(); }

protected:
  void Execute() override { throw std::runtime_error("broken loop"); }
};

} // namespace

TEST(WaitableThread, TerminateWakesTheShutdownWait) {
  TPollingThread thread;
  // Waiting for the first round means Execute has passed its first Terminated check and is at or
  // near its shutdown wait.
  while (thread.Rounds.load() == 0)
    std::this_thread::sleep_for(1ms);
  EXPECT_FALSE(thread.Terminated());
  const auto start = std::chrono::steady_clock::now();
  thread.TerminateAndWait();
  // Far below the loop's 10 s wait: the event, not the time-out, ended it.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_TRUE(thread.Terminated());
  // Only one round ran, so the loop left through the signaled wait rather than checking Terminated
  // again after a time-out.
  EXPECT_EQ(thread.Rounds.load(), 1);
}

TEST(WaitableThread, TerminateAndWaitIsIdempotentAcrossThreads) {
  TPollingThread thread;
  std::vector<std::thread> stoppers;
  for (int i = 0; i < 4; ++i)
    stoppers.emplace_back([&] { thread.TerminateAndWait(); });
  for (auto& stopper : stoppers)
    stopper.join();
  thread.TerminateAndWait();
  EXPECT_TRUE(thread.Terminated());
}

TEST(WaitableThread, StartingTwiceIsAnAssertion) {
  TPollingThread thread;
  EXPECT_THROW(thread.StartAgain(), EAssertionFailed);
}

TEST(WaitableThread, ExceptionFromExecuteIsKept) {
  TFailingThread thread;
  // WaitFor returns after Execute has thrown and the thread has ended, so the exception has been
  // stored by then.
  thread.WaitFor();
  ASSERT_TRUE(thread.FatalException());
  try {
    std::rethrow_exception(thread.FatalException());
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "broken loop");
  }
}
