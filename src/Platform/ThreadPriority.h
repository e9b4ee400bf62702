#pragma once

// Scheduling priority of the calling thread, for the few threads whose lateness shows as
// stalled traffic (the shaping timer): they should win the CPU from long database work.

namespace Platform {

// Raises the calling thread above normal threads of the machine, for a thread that sleeps
// between short bursts of work. On Linux: the lowest real-time priority (round robin, 1),
// so that it runs as soon as it wakes; the fair scheduler lets a busy thread finish its
// time slice first, which measured up to 6 ms late for a 1-ms timer beside busy threads
// even at nice -10. The kernel keeps 5 % of each CPU for normal threads, so a runaway
// thread cannot lock the machine up. Where real-time is not allowed (a unit with
// RestrictRealtime, a cgroup without real-time time) the thread gets nice -10 instead.
// False when neither is allowed (no CAP_SYS_NICE); the thread keeps its priority then.
bool RaiseThreadPriority();

// Whether the calling thread runs in a real-time class (RaiseThreadPriority got it).
bool ThreadIsRealtime();

// The calling thread's current priority as the system counts it (on Linux: its nice
// value, lower runs first).
int ThreadPriority();

// For its lifetime, the calling thread runs below normal threads (on Linux: nice 10), for
// long work nobody waits on at once (usage reports): normal threads (the packet threads,
// the commands) go first. Does nothing where the former priority could not be given back
// afterwards (lowering a nice value needs CAP_SYS_NICE or a nice limit): a pooled thread
// would otherwise stay low for every later command.
class TBackgroundPriorityScope {
public:
  TBackgroundPriorityScope();
  ~TBackgroundPriorityScope();
  TBackgroundPriorityScope(const TBackgroundPriorityScope&) = delete;
  TBackgroundPriorityScope& operator=(const TBackgroundPriorityScope&) = delete;

private:
  int FRestore;
  bool FChanged = false;
};

} // namespace Platform
