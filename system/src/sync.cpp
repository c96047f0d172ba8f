// Mutex, event and semaphore exports. Mutex waits and releases are
// thread-aware: a registered thread holds its own lock exactly while it holds
// at least one framework mutex, so a suspension asked for it waits until it
// holds none.
#include <zvSystem/sync.h>
#include <zvSystem/thread.h>

#include "boundary.h"
#include "platform/platform.h"
#include "thread_registry.h"

namespace platform = zv::platform;
using platform::WaitResult;

namespace {

IThread* registeredCaller() { return ThreadRegistry::instance().lookupCaller(); }

}  // namespace

ZvHandle zvCreateMutex() { return zv::failsQuietly([] { return platform::createMutex(); }, nullptr); }

bool zvWaitForMutex(ZvHandle mutex, int milliseconds) {
  IThread* self = registeredCaller();
  // Without limit whatever the caller's time-out: the own lock is only ever
  // held briefly by another thread (suspend, terminate).
  if (self) self->lock(-1);
  if (platform::waitMutex(mutex, milliseconds) == WaitResult::kSignaled) return true;
  if (self) self->unlock();
  return false;
}

bool zvReleaseMutex(ZvHandle mutex) {
  const bool released = platform::releaseMutex(mutex);
  // Looked up again: the release may be the one that ends a suspension.
  if (IThread* self = registeredCaller()) self->unlock();
  return released;
}

bool zvCloseMutex(ZvHandle mutex) { return platform::closeMutex(mutex); }

ZvHandle zvCreateEvent() { return zv::failsQuietly([] { return platform::createEvent(); }, nullptr); }

bool zvWaitForEvent(ZvHandle event, int milliseconds) {
  return platform::waitEvent(event, milliseconds) != WaitResult::kTimeout;
}

bool zvSignalEvent(ZvHandle event) { return platform::signalEvent(event); }

bool zvCloseEvent(ZvHandle event) { return platform::closeEvent(event); }

ZvHandle zvCreateSemaphore(int initialCount, int maximumCount) {
  return zv::failsQuietly([&] { return platform::createSemaphore(initialCount, maximumCount); }, nullptr);
}

bool zvWaitForSemaphore(ZvHandle semaphore, int milliseconds) {
  return platform::waitSemaphore(semaphore, milliseconds) != WaitResult::kTimeout;
}

int zvIncrementSemaphore(ZvHandle semaphore) { return platform::releaseSemaphore(semaphore); }

bool zvCloseSemaphore(ZvHandle semaphore) { return platform::closeSemaphore(semaphore); }

void zvSleep(int milliseconds) { platform::sleepMilliseconds(milliseconds); }

int zvGetCurrentProcessId() { return platform::currentProcessId(); }
