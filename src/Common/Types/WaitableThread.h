#pragma once

// Base of the long-running threads of both programs: a thread with a shutdown event that
// its loop waits on, so a termination request ends the wait at once instead of at the
// next time-out.
//
// Life cycle. A C++ base class cannot start the thread in its constructor: the thread
// would run Execute before the derived part exists. So:
//   - the derived class calls Start() as the last statement of its constructor;
//   - the derived class's destructor calls TerminateAndWait() first, before any of its
//     own members go, because Execute may still be using them;
//   - the base destructor calls TerminateAndWait() again (it is idempotent) for classes
//     whose Execute touches nothing of the derived part.
// A derived class whose constructor throws before Start() leaves no thread behind.

#include "Common/Types/Event.h"

#include <atomic>
#include <exception>
#include <mutex>
#include <thread>

namespace Common {

class TWaitableThread {
public:
  TWaitableThread() = default;
  TWaitableThread(const TWaitableThread&) = delete;
  TWaitableThread& operator=(const TWaitableThread&) = delete;
  // noexcept(false) so that derived classes may raise an invariant failure once the
  // thread has stopped (TTimer does); this class itself never throws from here.
  virtual ~TWaitableThread() noexcept(false);

  // Any thread. Asks the loop to end: sets the terminated flag, then TerminatedSet.
  void Terminate();
  bool Terminated() const { return FTerminated.load(std::memory_order_acquire); }

  // Blocks until Execute has returned. Not from the thread itself.
  void WaitFor();

  // Terminate followed by WaitFor; safe to call more than once and from several threads.
  void TerminateAndWait();

  // The exception that escaped Execute, if any; read it after WaitFor.
  std::exception_ptr FatalException() const { return FFatalException; }

protected:
  // Starts the thread; call once, at the end of the most derived constructor.
  void Start();

  // The thread's body. Loops should wait on FShutdown rather than sleep.
  virtual void Execute() = 0;

  // Called by Terminate (on the terminating thread): wakes Execute's waits.
  virtual void TerminatedSet();

  // Auto-reset: a loop that waits on it and sees it signaled must leave.
  TEvent FShutdown;

private:
  void Run();

  std::thread FThread;       // started once by Start, joined under FJoinLock
  std::mutex FJoinLock;
  std::atomic<bool> FTerminated{false};
  std::exception_ptr FFatalException; // written by the thread before it ends
};

} // namespace Common
