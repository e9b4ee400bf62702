/*
 * Runs Execute on its own thread and keeps any exception that escapes it for FatalException. Joins
 * happen under FJoinLock, so repeated or concurrent waits join the thread only once.
 */
#include "Common/Types/WaitableThread.h"

#include "Common/Exceptions.h"

namespace Common {

TWaitableThread::~TWaitableThread() noexcept(false) { TerminateAndWait(); }

void TWaitableThread::Start() {
  std::lock_guard lock(FJoinLock);
  QL_ASSERT("Common.Types", !FThread.joinable());
  FThread = std::thread([this] { Run(); });
}

void TWaitableThread::Run() {
  try {
    Execute();
  } catch (...) {
    // The exception is stored, not rethrown, because an exception leaving a thread's function ends
    // the process.
    FFatalException = std::current_exception();
  }
}

void TWaitableThread::Terminate() {
  FTerminated.store(true, std::memory_order_release);
  TerminatedSet();
}

void TWaitableThread::TerminatedSet() { FShutdown.Set(); }

void TWaitableThread::WaitFor() {
  std::lock_guard lock(FJoinLock);
  // Never started, or already joined by an earlier wait.
  if (!FThread.joinable())
    return;
  QL_ASSERT("Common.Types", FThread.get_id() != std::this_thread::get_id());
  FThread.join();
}

void TWaitableThread::TerminateAndWait() {
  Terminate();
  WaitFor();
}

} // namespace Common
