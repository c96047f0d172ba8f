// A reader-writer lock for the layer's own data (registry, handle table,
// thread states). While a thread holds it, its suspension and termination
// are deferred, so it is never left held by a parked or dead thread. While a
// thread only waits for it, it holds nothing: it can be suspended or killed
// there at once, like a thread blocked on any object of the layer.
#pragma once

#include <atomic>
#include <cstdint>

namespace zv::platform {

class SharedMutex {
 public:
  SharedMutex() = default;
  SharedMutex(const SharedMutex&) = delete;
  SharedMutex& operator=(const SharedMutex&) = delete;

  void lockShared();
  void unlockShared();
  void lock();
  void unlock();

 private:
  static constexpr uint32_t kWriter = 1u << 31;

  // Sleeps while the lock word still reads `seen`.
  void waitFor(uint32_t seen);
  void wakeWaiters();

  // kWriter, or the number of readers; futex word.
  std::atomic<uint32_t> word_{0};
  std::atomic<uint32_t> waiters_{0};
};

// Holds a SharedMutex shared for a scope.
class SharedHold {
 public:
  explicit SharedHold(SharedMutex& mutex) : mutex_(mutex) { mutex_.lockShared(); }
  ~SharedHold() { mutex_.unlockShared(); }
  SharedHold(const SharedHold&) = delete;
  SharedHold& operator=(const SharedHold&) = delete;

 private:
  SharedMutex& mutex_;
};

// Holds a SharedMutex alone for a scope.
class ExclusiveHold {
 public:
  explicit ExclusiveHold(SharedMutex& mutex) : mutex_(mutex) { mutex_.lock(); }
  ~ExclusiveHold() { mutex_.unlock(); }
  ExclusiveHold(const ExclusiveHold&) = delete;
  ExclusiveHold& operator=(const ExclusiveHold&) = delete;

 private:
  SharedMutex& mutex_;
};

}  // namespace zv::platform
