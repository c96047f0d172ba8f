#include "platform/shared_mutex.h"

#include "platform/thread_control.h"

namespace zv::platform {

SharedMutex::SharedMutex() {
  pthread_rwlockattr_t attr;
  pthread_rwlockattr_init(&attr);
  pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
  pthread_rwlock_init(&lock_, &attr);
  pthread_rwlockattr_destroy(&attr);
}

SharedMutex::~SharedMutex() { pthread_rwlock_destroy(&lock_); }

void SharedMutex::lockShared() {
  enterDeferRegion();
  pthread_rwlock_rdlock(&lock_);
}

void SharedMutex::unlockShared() {
  pthread_rwlock_unlock(&lock_);
  leaveDeferRegion();
}

void SharedMutex::lock() {
  enterDeferRegion();
  pthread_rwlock_wrlock(&lock_);
}

void SharedMutex::unlock() {
  pthread_rwlock_unlock(&lock_);
  leaveDeferRegion();
}

}  // namespace zv::platform
