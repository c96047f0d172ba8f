// The wait loop shared by events and semaphores: take the object when it is
// available, else sleep on its futex word until it may be, within a limit.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/futex.h"
#include "platform/platform.h"
#include "platform/thread_control.h"

namespace zv::platform {

// `tryTake` takes the object or returns false; the object is unavailable
// while `*word` is 0. `waiters` counts sleepers so that releasers can skip
// the wake-up system call when nobody sleeps; a releaser sets the word before
// it reads `waiters`, and a sleeper counts itself before it sleeps.
template <class TryTake>
WaitResult blockingWait(std::atomic<uint32_t>* word, std::atomic<uint32_t>* waiters, int milliseconds,
                        TryTake tryTake, FutexScope scope = FutexScope::kPrivate) {
  const Deadline deadline(milliseconds);
  // Covers the take after a wake too: a thread killed or parked between the
  // wake and the take passes the wake on (private words only: the pass-on
  // is a private wake).
  BlockedOn blocked(scope == FutexScope::kPrivate ? word : nullptr);
  for (;;) {
    if (tryTake()) return WaitResult::kSignaled;
    if (milliseconds == 0) return WaitResult::kTimeout;
    waiters->fetch_add(1);
    const bool woken = futexWait(word, 0, deadline, scope);
    waiters->fetch_sub(1);
    if (!woken) return tryTake() ? WaitResult::kSignaled : WaitResult::kTimeout;
  }
}

// The releaser's half: wakes one sleeper, if any.
inline void wakeOneWaiter(std::atomic<uint32_t>* word, std::atomic<uint32_t>* waiters,
                          FutexScope scope = FutexScope::kPrivate) {
  if (waiters->load() > 0) futexWake(word, 1, scope);
}

}  // namespace zv::platform
