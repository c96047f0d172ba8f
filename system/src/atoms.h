// The mutex-guarded objects behind the atom and locker exports.
#pragma once

#include <atomic>

#include <zvSystem/atoms.h>
#include <zvSystem/sync.h>

#include "framework_mutex.h"

// The counter needs no mutex of its own: one atomic instruction updates it,
// so no call ever waits for another and no two calls hand out the same
// value. What the thread-aware wait and release do for a registered caller
// is kept: its IThread is locked around the update.
class zvLongAtom final : public virtual ILongAtom {
 public:
  int next() override;
  void reset() override;

 private:
  // Wider than the ids: it goes on counting past the largest int, which
  // next() answers with 0, and could not wrap round in centuries. On a line
  // of its own (the alignment pads the object to whole lines), as every
  // thread writes it: nothing read beside it on the same line is slowed.
  alignas(64) std::atomic<long long> value_{0};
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
