// What the layer's mutex calls need of a mutex object: unnamed mutexes own
// their pthread mutex, named ones find it in memory shared with other
// processes. Both are waited on and released through the same handles.
#pragma once

#include <pthread.h>

#include "platform/handles.h"

namespace zv::platform {

class MutexObject : public Object {
 public:
  static constexpr Kind kKind = Kind::kMutex;

  pthread_mutex_t* get() const { return mutex_; }

 protected:
  MutexObject(pthread_mutex_t* mutex, Caching caching) : Object(kKind, caching), mutex_(mutex) {}

  pthread_mutex_t* const mutex_;
};

}  // namespace zv::platform
