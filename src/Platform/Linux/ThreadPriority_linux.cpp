#include "Platform/ThreadPriority.h"

#include <linux/capability.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace Platform {

namespace {

// Where real-time is refused: ten steps give the thread about nine times a normal thread's
// share and make it preempt normal threads when it wakes, once their slice allows.
constexpr int RaisedNice = -10;
// Ten steps down: about a tenth of a normal thread's share while normal threads want the CPU.
constexpr int BackgroundNice = 10;

bool SetNice(int nice) {
  // On Linux a nice value belongs to the thread (task) id, not to the whole process.
  return setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), nice) == 0;
}

// Whether the thread may go back from a higher nice value to `nice`.
bool MayLowerNiceTo(int nice) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (syscall(SYS_capget, &header, data) == 0 &&
      (data[CAP_SYS_NICE / 32].effective & (1u << (CAP_SYS_NICE % 32))) != 0)
    return true;
  // RLIMIT_NICE allows nice values down to 20 - limit.
  rlimit limit{};
  return getrlimit(RLIMIT_NICE, &limit) == 0 &&
         (limit.rlim_cur == RLIM_INFINITY || 20 - static_cast<long>(limit.rlim_cur) <= nice);
}

} // namespace

bool RaiseThreadPriority() {
  // The nice value first: it is what the thread keeps if real-time is refused, and what
  // it returns to should the class ever be reset.
  const bool niced = SetNice(RaisedNice);
  sched_param param{};
  param.sched_priority = 1;
  // Reset on fork: a program the thread might start does not inherit the class.
  const bool realtime = pthread_setschedparam(pthread_self(), SCHED_RR | SCHED_RESET_ON_FORK, &param) == 0;
  return niced || realtime;
}

bool ThreadIsRealtime() {
  const int policy = sched_getscheduler(0) & ~SCHED_RESET_ON_FORK;
  return policy == SCHED_RR || policy == SCHED_FIFO;
}

int ThreadPriority() {
  errno = 0;
  return getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
}

TBackgroundPriorityScope::TBackgroundPriorityScope() : FRestore(ThreadPriority()) {
  if (FRestore < BackgroundNice && MayLowerNiceTo(FRestore)) FChanged = SetNice(BackgroundNice);
}

TBackgroundPriorityScope::~TBackgroundPriorityScope() {
  if (FChanged) SetNice(FRestore);
}

} // namespace Platform
