#include "atoms.h"

#include <climits>

#include "mutex_hold.h"

namespace {

// How long a counter waits for its mutex.
constexpr int kCounterWaitMilliseconds = 500;

}  // namespace

int zvLongAtom::next() {
  MutexHold hold(mutex_.handle(), kCounterWaitMilliseconds);
  // Saturates: after INT_MAX the counter answers 0, which is never an id,
  // rather than wrapping into values it has handed out before.
  int value = value_.load();
  do {
    if (value == INT_MAX) return 0;
  } while (!value_.compare_exchange_weak(value, value + 1));
  return value + 1;
}

void zvLongAtom::reset() {
  MutexHold hold(mutex_.handle(), kCounterWaitMilliseconds);
  value_.store(0);
}

int zvEnumAtom::get() {
  MutexHold hold(mutex_.handle(), -1);
  return value_;
}

void zvEnumAtom::set(int value) {
  MutexHold hold(mutex_.handle(), -1);
  value_ = value;
}

int zvEnumAtom::add(int delta) {
  MutexHold hold(mutex_.handle(), -1);
  // Wraps like the original's int arithmetic, without undefined behaviour.
  value_ = static_cast<int>(static_cast<unsigned>(value_) + static_cast<unsigned>(delta));
  return value_;
}

bool zvBasicLocker::lock(int milliseconds) { return zvWaitForMutex(mutex_.handle(), milliseconds); }

void zvBasicLocker::unlock() { zvReleaseMutex(mutex_.handle()); }

ILongAtom* zvNewIDGenerator() { return new zvLongAtom; }

IEnumAtom* zvNewAtomicStatus() { return new zvEnumAtom; }

ILocker* zvNewLocker() { return new zvBasicLocker; }
