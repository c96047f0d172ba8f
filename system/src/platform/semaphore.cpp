// Unnamed semaphores with a maximum count.
#include <atomic>

#include "platform/blocking_wait.h"
#include "platform/handles.h"
#include "platform/platform.h"

namespace zv::platform {

namespace {

class Semaphore final : public Object {
 public:
  static constexpr Kind kKind = Kind::kSemaphore;
  Semaphore(uint32_t initial, uint32_t maximum) : Object(kKind), count(initial), maximum(maximum) {}

  bool tryTake() {
    uint32_t current = count.load();
    while (current > 0)
      if (count.compare_exchange_weak(current, current - 1)) return true;
    return false;
  }

  std::atomic<uint32_t> count;  // futex word
  const uint32_t maximum;
  std::atomic<uint32_t> waiters{0};
};

}  // namespace

ZvHandle createSemaphore(int initialCount, int maximumCount) {
  if (maximumCount < 1 || initialCount < 0 || initialCount > maximumCount) return nullptr;
  return HandleTable::instance().insert(std::make_shared<Semaphore>(initialCount, maximumCount));
}

WaitResult waitSemaphore(ZvHandle handle, int milliseconds) {
  auto semaphore = HandleTable::instance().get<Semaphore>(handle);
  if (!semaphore) return WaitResult::kFailed;
  return blockingWait(&semaphore->count, &semaphore->waiters, milliseconds, [&] { return semaphore->tryTake(); });
}

int releaseSemaphore(ZvHandle handle) {
  auto semaphore = HandleTable::instance().get<Semaphore>(handle);
  if (!semaphore) return -1;
  uint32_t previous = semaphore->count.load();
  do {
    if (previous >= semaphore->maximum) return -1;
  } while (!semaphore->count.compare_exchange_weak(previous, previous + 1));
  wakeOneWaiter(&semaphore->count, &semaphore->waiters);
  return static_cast<int>(previous);
}

bool closeSemaphore(ZvHandle handle) {
  return HandleTable::instance().remove(handle, Kind::kSemaphore) != nullptr;
}

}  // namespace zv::platform
