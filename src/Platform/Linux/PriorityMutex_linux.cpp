/*
 * Implements TPriorityMutex on a pthread mutex built in place in FStorage, using priority
 * inheritance where the kernel allows it; lock, unlock and try_lock give it the shape
 * std::lock_guard expects.
 */
#include "Platform/PriorityMutex.h"

#include <pthread.h>

#include <cerrno>
#include <new>
#include <system_error>

namespace Platform {

namespace {

static_assert(sizeof(pthread_mutex_t) <= 64 && alignof(pthread_mutex_t) <= 8);

// std::launder yields a usable pointer to the mutex that placement new created inside the byte
// storage.
pthread_mutex_t* Native(unsigned char* storage) { return std::launder(reinterpret_cast<pthread_mutex_t*>(storage)); }

} // namespace

TPriorityMutex::TPriorityMutex() {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  // A kernel without priority-inheritance futexes refuses the protocol: a plain mutex then.
  if (pthread_mutexattr_setprotocol(&attr, PTHREAD_PRIO_INHERIT) != 0)
    pthread_mutexattr_setprotocol(&attr, PTHREAD_PRIO_NONE);
  auto* mutex = new (FStorage) pthread_mutex_t;
  const int error = pthread_mutex_init(mutex, &attr);
  pthread_mutexattr_destroy(&attr);
  // The attribute object is already destroyed, so a failing init leaks nothing; the destructor
  // then never runs.
  if (error != 0) throw std::system_error(error, std::generic_category(), "pthread_mutex_init");
}

TPriorityMutex::~TPriorityMutex() { pthread_mutex_destroy(Native(FStorage)); }

void TPriorityMutex::lock() {
  const int error = pthread_mutex_lock(Native(FStorage));
  if (error != 0) throw std::system_error(error, std::generic_category(), "pthread_mutex_lock");
}

void TPriorityMutex::unlock() { pthread_mutex_unlock(Native(FStorage)); }

bool TPriorityMutex::try_lock() { return pthread_mutex_trylock(Native(FStorage)) == 0; }

} // namespace Platform
