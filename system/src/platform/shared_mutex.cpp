#include "platform/shared_mutex.h"

#include "platform/futex.h"
#include "platform/thread_control.h"

namespace zv::platform {

// Each attempt is made inside a defer region, which the caller keeps when it
// succeeds; a failed attempt leaves the region (carrying out what was asked
// meanwhile) before it sleeps, so nothing is held while it waits.

void SharedMutex::lockShared() {
  for (;;) {
    enterDeferRegion();
    uint32_t word = word_.load(std::memory_order_relaxed);
    while ((word & kWriter) == 0) {
      if (word_.compare_exchange_weak(word, word + 1, std::memory_order_acquire)) return;
    }
    leaveDeferRegion();
    waitFor(word);
  }
}

void SharedMutex::unlockShared() {
  if (word_.fetch_sub(1) == 1) wakeWaiters();
  leaveDeferRegion();
}

void SharedMutex::lock() {
  for (;;) {
    enterDeferRegion();
    uint32_t word = 0;
    if (word_.compare_exchange_strong(word, kWriter, std::memory_order_acquire)) return;
    leaveDeferRegion();
    waitFor(word);
  }
}

void SharedMutex::unlock() {
  word_.exchange(0);
  wakeWaiters();
  leaveDeferRegion();
}

void SharedMutex::waitFor(uint32_t seen) { sleepAsWaiter(&word_, seen, &waiters_, Deadline(-1)); }

void SharedMutex::wakeWaiters() {
  // Everyone: readers all get in, and a writer that finds the lock taken
  // again simply sleeps once more. The lock word was changed by a locked
  // instruction before this read, and a sleeper counts itself the same way
  // before the kernel reads the word, so one of the two sees the other.
  if (waiters_.load() != 0) futexWakeAll(&word_);
}

}  // namespace zv::platform
