// The mutex-guarded objects behind the atom and locker exports.
#pragma once

#include <atomic>

#include <zvSystem/atoms.h>
#include <zvSystem/sync.h>

#include "framework_mutex.h"

class zvLongAtom final : public virtual ILongAtom {
 public:
  int next() override;
  void reset() override;

 private:
  // Atomic as well as guarded: when the mutex is busy for longer than the
  // counter's wait, the update still happens, atomically, so no two calls
  // ever hand out the same value.
  std::atomic<int> value_{0};
  OwnedMutex mutex_;
};

class zvEnumAtom final : public virtual IEnumAtom {
 public:
  int get() override;
  void set(int value) override;
  int add(int delta) override;

 private:
  int value_ = 0;
  OwnedMutex mutex_;
};

class zvBasicLocker final : public virtual ILocker {
 public:
  bool lock(int milliseconds) override;
  void unlock() override;

 private:
  OwnedMutex mutex_;
};
