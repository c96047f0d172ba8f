#include "delivery_lock.h"

#include "platform/platform.h"

namespace sys::eventbus {

namespace {

// A number of the calling thread's own, never given to another thread: a
// thread id may come back after a thread ends, and a dead owner's id must
// never make a new thread believe it holds the lock.
std::atomic<std::uint64_t> lastToken{0};
__thread std::uint64_t tlsToken __attribute__((tls_model("initial-exec"))) = 0;

std::uint64_t ownToken() {
  if (tlsToken == 0) tlsToken = lastToken.fetch_add(1, std::memory_order_relaxed) + 1;
  return tlsToken;
}

}  // namespace

bool DeliveryLock::heldHere() const { return owner_.load(std::memory_order_relaxed) == ownToken(); }

DeliveryLock::Hold::Hold(DeliveryLock& lock, int milliseconds) : lock_(nullptr) {
  const ZvHandle mutex = lock.mutex_.handle();
  bool held = zvWaitForMutex(mutex, milliseconds);
  // A false wait either timed out or was handed a mutex whose owner died
  // (the thread-aware count already undone). Only the second can be given
  // back; then wait again, cleanly.
  while (!held && zv::platform::releaseMutex(mutex)) held = zvWaitForMutex(mutex, milliseconds);
  if (!held) return;
  const std::uint64_t self = ownToken();
  // Anything else is the outermost level: a killed owner's marks are
  // stale.
  if (lock.owner_.load(std::memory_order_relaxed) != self) {
    lock.owner_.store(self, std::memory_order_relaxed);
    lock.depth_ = 0;
  }
  ++lock.depth_;
  lock_ = &lock;
}

void DeliveryLock::Hold::release() {
  if (!lock_) return;
  if (--lock_->depth_ == 0) lock_->owner_.store(0, std::memory_order_relaxed);
  zvReleaseMutex(lock_->mutex_.handle());
  lock_ = nullptr;
}

}  // namespace sys::eventbus
