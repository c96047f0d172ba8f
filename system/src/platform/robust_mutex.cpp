#include "platform/robust_mutex.h"

#include <errno.h>

#include "platform/deadline.h"

namespace zv::platform {

namespace {

int timedLock(pthread_mutex_t* mutex, int milliseconds) {
#if defined(__SANITIZE_THREAD__)
  // ThreadSanitizer does not see clocklock; its timedlock takes the same
  // time-out on the wall clock, which is good enough under the sanitizer.
  const Deadline deadline(milliseconds, CLOCK_REALTIME);
  return pthread_mutex_timedlock(mutex, &deadline.when());
#else
  // The monotonic clock: a time-out is not stretched or cut by changes of
  // the wall clock.
  const Deadline deadline(milliseconds);
  return pthread_mutex_clocklock(mutex, CLOCK_MONOTONIC, &deadline.when());
#endif
}

}  // namespace

bool initRobustMutex(pthread_mutex_t* mutex, bool processShared) {
  pthread_mutexattr_t attr;
  if (pthread_mutexattr_init(&attr) != 0) return false;
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
  if (processShared) pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
  const bool ok = pthread_mutex_init(mutex, &attr) == 0;
  pthread_mutexattr_destroy(&attr);
  return ok;
}

WaitResult lockRobustMutex(pthread_mutex_t* mutex, int milliseconds) {
  int rc;
  if (milliseconds < 0) {
    rc = pthread_mutex_lock(mutex);
  } else {
    // A free mutex is taken without reading the clock for a deadline.
    rc = pthread_mutex_trylock(mutex);
    if (rc == EBUSY && milliseconds > 0) rc = timedLock(mutex, milliseconds);
  }
  switch (rc) {
    case 0:
      return WaitResult::kSignaled;
    case EOWNERDEAD:
      // The original platform lets the new owner use an abandoned mutex as
      // if nothing happened; POSIX wants it marked consistent first.
      pthread_mutex_consistent(mutex);
      return WaitResult::kAbandoned;
    case EBUSY:
    case ETIMEDOUT:
      return WaitResult::kTimeout;
    default:
      return WaitResult::kFailed;
  }
}

bool unlockRobustMutex(pthread_mutex_t* mutex) {
  // The C library would refuse a non-owner too; asking first keeps an
  // expected refusal from looking like a misuse of the pthread mutex.
  if (mutex->__data.__owner != currentThreadId()) return false;
  return pthread_mutex_unlock(mutex) == 0;
}

bool destroyRobustMutex(pthread_mutex_t* mutex) {
  const int rc = pthread_mutex_trylock(mutex);
  if (rc == EBUSY) return false;
  if (rc == EOWNERDEAD) pthread_mutex_consistent(mutex);
  if (rc == 0 || rc == EOWNERDEAD) {
    // The C library's recursion count: the levels the caller held plus the
    // one just taken, so exactly those are given back.
    for (int levels = mutex->__data.__count; levels > 0; --levels) pthread_mutex_unlock(mutex);
  }
  pthread_mutex_destroy(mutex);
  return true;
}

}  // namespace zv::platform
