// Holds a framework mutex through thread-aware locking for a scope, if it
// was had.
#pragma once

#include <zvSystem/sync.h>

#include "platform/platform.h"

class MutexHold {
 public:
  MutexHold(ZvHandle mutex, int milliseconds) : mutex_(mutex), held_(zvWaitForMutex(mutex, milliseconds)) {}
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
  ZvHandle mutex_;
  bool held_;
};
