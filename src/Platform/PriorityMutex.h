#pragma once

// An exclusive lock whose holder, while a thread of higher priority waits for it, runs at
// that thread's priority (priority inheritance). The shaping timer runs in the real-time
// class and takes the process table's lock every millisecond; with a plain mutex a holder
// in the fair scheduler waits behind busy threads for a whole time slice, and the timer
// with it (measured: 4 ms behind a usage report running at nice 10). Without contention
// it costs what a plain mutex costs: an atomic exchange in user space.

#include <cstddef>

namespace Platform {

class TPriorityMutex {
public:
  TPriorityMutex();
  ~TPriorityMutex();
  TPriorityMutex(const TPriorityMutex&) = delete;
  TPriorityMutex& operator=(const TPriorityMutex&) = delete;

  // Throws std::system_error where the system refuses (as std::mutex does).
  void lock();
  void unlock();
  bool try_lock();

private:
  // The system's mutex object, opaque here.
  alignas(8) unsigned char FStorage[64];
};

} // namespace Platform
