#include "atoms.h"

#include <climits>

#include "platform/platform.h"

namespace {

// How long a counter waits for its mutex.
constexpr int kCounterWaitMilliseconds = 500;

// Holds a mutex through thread-aware locking for a scope, if it was had.
class Hold {
 public:
  Hold(ZvHandle mutex, int milliseconds) : mutex_(mutex), held_(zvWaitForMutex(mutex, milliseconds)) {}
  ~Hold() {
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
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;

 private:
  ZvHandle mutex_;
  bool held_;
};

}  // namespace

int zvLongAtom::next() {
  Hold hold(mutex_.handle(), kCounterWaitMilliseconds);
  // Saturates: after INT_MAX the counter answers 0, which is never an id,
  // rather than wrapping into values it has handed out before.
  int value = value_.load();
  do {
    if (value == INT_MAX) return 0;
  } while (!value_.compare_exchange_weak(value, value + 1));
  return value + 1;
}

void zvLongAtom::reset() {
  Hold hold(mutex_.handle(), kCounterWaitMilliseconds);
  value_.store(0);
}

int zvEnumAtom::get() {
  Hold hold(mutex_.handle(), -1);
  return value_;
}

void zvEnumAtom::set(int value) {
  Hold hold(mutex_.handle(), -1);
  value_ = value;
}

int zvEnumAtom::add(int delta) {
  Hold hold(mutex_.handle(), -1);
  // Wraps like the original's int arithmetic, without undefined behaviour.
  value_ = static_cast<int>(static_cast<unsigned>(value_) + static_cast<unsigned>(delta));
  return value_;
}

bool zvBasicLocker::lock(int milliseconds) { return zvWaitForMutex(mutex_.handle(), milliseconds); }

void zvBasicLocker::unlock() { zvReleaseMutex(mutex_.handle()); }

ILongAtom* zvNewIDGenerator() { return new zvLongAtom; }

IEnumAtom* zvNewAtomicStatus() { return new zvEnumAtom; }

ILocker* zvNewLocker() { return new zvBasicLocker; }
