// pthread mutexes with the semantics of the original platform's mutexes:
// recursive for the owner, timed, and robust, so that the kernel hands a
// mutex whose owner died to the next waiter, which learns it was abandoned.
#pragma once

#include <pthread.h>

#include <memory>

#include "platform/platform.h"

namespace zv::platform {

// `processShared` for mutexes that live in shared memory.
bool initRobustMutex(pthread_mutex_t* mutex, bool processShared);
WaitResult lockRobustMutex(pthread_mutex_t* mutex, int milliseconds);
// False when the caller does not own the mutex.
bool unlockRobustMutex(pthread_mutex_t* mutex);
// Releases every level the calling thread holds, then destroys the mutex.
// Returns false, destroying nothing, while another live thread owns it: the
// kernel still links the mutex in that thread's robust list, so its memory
// must stay valid.
bool destroyRobustMutex(pthread_mutex_t* mutex);

// The mutex behind a handle of createMutex, kept in memory by `keep` for
// as long as the caller holds that, whatever becomes of the handle; null
// for a bad handle.
pthread_mutex_t* robustMutexOf(ZvHandle mutex, std::shared_ptr<void>* keep);

}  // namespace zv::platform
