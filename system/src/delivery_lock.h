// The lock that makes a bus's deliveries, and the changes of its
// subscriptions, one at a time: a framework mutex, recursive for its owner,
// taken with thread-aware locking.
#pragma once

#include <atomic>
#include <cstdint>

#include <zvSystem/sync.h>

#include "framework_mutex.h"

namespace sys::eventbus {

class DeliveryLock {
 public:
  DeliveryLock() = default;
  DeliveryLock(const DeliveryLock&) = delete;
  DeliveryLock& operator=(const DeliveryLock&) = delete;

  // Whether the calling thread holds the lock; no system call, no lock.
  bool heldHere() const;

  // Holds the lock for a scope, if it was had within the time-out. A lock
  // left by a thread that was killed holding it is taken over: the dead
  // owner will never finish what it was doing, and nothing waits for it.
  class Hold {
   public:
    Hold(DeliveryLock& lock, int milliseconds);
    ~Hold() { release(); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

    explicit operator bool() const { return lock_ != nullptr; }
    // Gives the lock back before the scope ends.
    void release();

   private:
    DeliveryLock* lock_;
  };

 private:
  OwnedMutex mutex_;
  // The holder's token (see the .cpp), 0 while nobody holds it, and how
  // often it holds it; changed only by the holder.
  std::atomic<std::uint64_t> owner_{0};
  int depth_ = 0;
};

}  // namespace sys::eventbus
