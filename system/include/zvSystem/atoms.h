// Small mutex-guarded objects for host programs: a counter, a guarded value,
// a lock, and the process-wide unique-id counter.
#pragma once

#include <zvSystem/export.h>

// A counter. next() waits at most 500 ms for the counter's mutex; it never
// hands out a value twice between resets, and once the largest int has been
// handed out it returns 0, which is never an id.
class ZV_SYSTEM_EXPORT ILongAtom {
 public:
  virtual ~ILongAtom() = default;
  virtual int next() = 0;
  virtual void reset() = 0;
};

// An int guarded by its own mutex.
class ZV_SYSTEM_EXPORT IEnumAtom {
 public:
  virtual ~IEnumAtom() = default;
  virtual int get() = 0;
  virtual void set(int value) = 0;
  // Adds delta and returns the new value.
  virtual int add(int delta) = 0;
};

// A recursive, thread-aware lock.
class ZV_SYSTEM_EXPORT ILocker {
 public:
  virtual ~ILocker() = default;
  virtual bool lock(int milliseconds) = 0;
  virtual void unlock() = 0;
};

extern "C" {
// The caller owns each result and deletes it.
ZV_SYSTEM_EXPORT ILongAtom* zvNewIDGenerator();
ZV_SYSTEM_EXPORT IEnumAtom* zvNewAtomicStatus();
ZV_SYSTEM_EXPORT ILocker* zvNewLocker();
// The process-wide counter: 1 on the first call in a process, then one more
// each call.
ZV_SYSTEM_EXPORT int zvNextUniqueID();
}
