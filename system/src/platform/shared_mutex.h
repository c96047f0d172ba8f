// A reader-writer lock for the layer's users outside this folder. Readers
// never wait for each other; a waiting writer goes before new readers, so a
// stream of lookups cannot starve registrations. While a thread holds it,
// its suspension and termination are deferred, so it is never left held.
#pragma once

#include <pthread.h>

namespace zv::platform {

class SharedMutex {
 public:
  SharedMutex();
  ~SharedMutex();
  SharedMutex(const SharedMutex&) = delete;
  SharedMutex& operator=(const SharedMutex&) = delete;

  void lockShared();
  void unlockShared();
  void lock();
  void unlock();

 private:
  pthread_rwlock_t lock_;
};

}  // namespace zv::platform
