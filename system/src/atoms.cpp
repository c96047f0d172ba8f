#include "atoms.h"

#include <climits>

#include <zvSystem/thread.h>

#include "boundary.h"
#include "mutex_hold.h"

namespace {

// Counts the update as one framework lock of a registered caller, as the
// thread-aware wait and release would: a suspension asked meanwhile is
// carried out after it.
class CountedUpdate {
 public:
  CountedUpdate() : self_(zvGetCurrentThread()) {
    if (self_) self_->lock(-1);
  }
  ~CountedUpdate() {
    if (self_) self_->unlock();
  }
  CountedUpdate(const CountedUpdate&) = delete;
  CountedUpdate& operator=(const CountedUpdate&) = delete;

 private:
  IThread* self_;
};

}  // namespace

int zvLongAtom::next() {
  long long value;
  {
    CountedUpdate update;
    value = value_.fetch_add(1) + 1;
  }
  // Saturates: after INT_MAX the counter answers 0, which is never an id,
  // rather than wrapping into values it has handed out before.
  return value > INT_MAX ? 0 : static_cast<int>(value);
}

void zvLongAtom::reset() {
  CountedUpdate update;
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

ILongAtom* zvNewIDGenerator() { return zv::failsQuietly([]() -> ILongAtom* { return new zvLongAtom; }, nullptr); }

IEnumAtom* zvNewAtomicStatus() { return zv::failsQuietly([]() -> IEnumAtom* { return new zvEnumAtom; }, nullptr); }

ILocker* zvNewLocker() { return zv::failsQuietly([]() -> ILocker* { return new zvBasicLocker; }, nullptr); }
