// Holds a framework mutex through thread-aware locking for a scope, if it
// was had.
#pragma once

#include <zvSystem/sync.h>

#include "platform/platform.h"

class MutexHold {
 public:
  // For a mutex held only briefly by others, kSpinFirst retries a few zero
  // waits before sleeping: a sleeping waiter costs both sides a system
  // call, far longer than such a mutex is held.
  enum Contention { kSleep, kSpinFirst };
  MutexHold(ZvHandle mutex, int milliseconds, Contention contention = kSleep)
      : mutex_(mutex),
        held_(contention == kSpinFirst ? waitSpinningFirst(mutex, milliseconds)
                                       : zvWaitForMutex(mutex, milliseconds)) {}
  ~MutexHold() {
    if (held_) {
      zvReleaseMutex(mutex_);
    } else {
      // A mutex abandoned by a thread that ended inside an operation is
      // handed to this caller although the wait said false; give it back,
      // or the object would stay locked for good. The wait has already
      // undone the thread-aware count, so only the mutex itself is released,
      // and that fails harmlessly when the wait simply timed out.
      zv::platform::releaseMutex(mutex_);
    }
  }
  MutexHold(const MutexHold&) = delete;
  MutexHold& operator=(const MutexHold&) = delete;

  explicit operator bool() const { return held_; }

 private:
  static bool waitSpinningFirst(ZvHandle mutex, int milliseconds) {
    // Short steps: such a mutex is held for well under a microsecond, and a
    // long pause between tries lets its holder take it again first.
    constexpr int kSpinTries = 64;
    constexpr int kPausesPerTry = 8;
    for (int i = 0; milliseconds != 0 && i < kSpinTries; ++i) {
      if (zvWaitForMutex(mutex, 0)) return true;
      // Had it been abandoned, the failed wait handed it over: give it back
      // so that the next try takes it cleanly (fails harmlessly otherwise).
      zv::platform::releaseMutex(mutex);
      for (int j = 0; j < kPausesPerTry; ++j) __builtin_ia32_pause();
    }
    return zvWaitForMutex(mutex, milliseconds);
  }

  ZvHandle mutex_;
  bool held_;
};
