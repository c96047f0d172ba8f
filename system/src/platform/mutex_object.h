// What the layer's mutex calls need of a mutex object: unnamed mutexes own
// their pthread mutex, named ones find it in memory shared with other
// processes. Both are waited on and released through the same handles.
#pragma once

#include <pthread.h>

#include <atomic>

#include "platform/handles.h"

namespace zv::platform {

class MutexObject : public Object {
 public:
  static constexpr Kind kKind = Kind::kMutex;

  pthread_mutex_t* get() const { return mutex_; }

  // The C library links a held robust mutex into its owner's robust list
  // through the address it was first locked at, so the memory there must
  // stay mapped while it is held. Named mutexes are mapped once per handle:
  // each records which thread, if any, linked the mutex through its mapping.
  bool tracksLink() const { return tracksLink_; }
  // After a successful wait through this object.
  void noteLocked() {
    if (mutex_->__data.__count == 1) linkedBy_.store(mutex_->__data.__owner, std::memory_order_relaxed);
  }
  // Before a release through this object.
  void noteReleasing() {
    const int owner = mutex_->__data.__owner;
    if (mutex_->__data.__count == 1 && linkedBy_.load(std::memory_order_relaxed) == owner)
      linkedBy_.store(0, std::memory_order_relaxed);
  }

 protected:
  enum Tracking { kLinkNotTracked, kLinkTracked };
  MutexObject(pthread_mutex_t* mutex, Caching caching, Tracking tracking = kLinkNotTracked)
      : Object(kKind, caching), mutex_(mutex), tracksLink_(tracking == kLinkTracked) {}

  // The thread that linked the mutex through this object's mapping; it
  // is linked there while that thread still owns the mutex.
  int linkedThread() const { return linkedBy_.load(std::memory_order_relaxed); }

  pthread_mutex_t* const mutex_;

 private:
  const bool tracksLink_;
  std::atomic<int> linkedBy_{0};
};

}  // namespace zv::platform
