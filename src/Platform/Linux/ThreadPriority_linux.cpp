#include "Platform/ThreadPriority.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

namespace Platform {

namespace {

// Ten steps give the thread about nine times a normal thread's share and make it preempt
// normal threads when it wakes; a real-time class would also do that but lets a thread
// that never sleeps starve the whole machine.
constexpr int RaisedNice = -10;

} // namespace

bool RaiseThreadPriority() {
  // On Linux a nice value belongs to the thread (task) id, not to the whole process.
  return setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), RaisedNice) == 0;
}

int ThreadPriority() {
  errno = 0;
  return getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
}

} // namespace Platform
