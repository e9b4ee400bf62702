#pragma once

// Scheduling priority of the calling thread, for the few threads whose lateness shows as
// stalled traffic (the shaping timer): they should win the CPU from long database work.

namespace Platform {

// Raises the calling thread above normal threads of the machine (on Linux: nice -10,
// still in the fair scheduler, so a runaway thread cannot lock the machine up). False
// when the process may not (no CAP_SYS_NICE); the thread then keeps its priority.
bool RaiseThreadPriority();

// The calling thread's current priority as the system counts it (on Linux: its nice
// value, lower runs first).
int ThreadPriority();

} // namespace Platform
