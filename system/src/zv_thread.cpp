#include <zvSystem/thread.h>

#include "platform/platform.h"
#include "thread_registry.h"

namespace platform = zv::platform;
using platform::WaitResult;

ZvThread::ZvThread()
    : threadId_(0), threadHandle_(nullptr), ownLock_(platform::createMutex()), lockCount_(0), status_(CREATED) {}

ZvThread::~ZvThread() { platform::closeMutex(ownLock_); }

int ZvThread::getStatus() { return status_.load(); }

int ZvThread::getId() { return threadId_.load(); }

bool ZvThread::start(bool wait) {
  zvWaitForMutex(ownLock_, -1);
  if (status_.load() != CREATED) {
    zvReleaseMutex(ownLock_);
    return false;
  }
  status_.store(STARTING);
  zvReleaseMutex(ownLock_);

  // Published before the thread runs, so stop() and the other requests that
  // follow RUNNING always find it.
  ZvHandle handle = platform::createThread(&ZvThread::entry, this);
  threadHandle_.store(handle);
  if (!handle || !platform::startThread(handle)) {
    // No handle, as after a failed launch on the original platform: waits
    // on it fail at once. STARTING stays, so the thread cannot be started
    // again.
    threadHandle_.store(nullptr);
    platform::closeThread(handle);
    return false;
  }
  if (wait) platform::waitThread(handle, -1);
  return true;
}

unsigned ZvThread::entry(void* argument) {
  auto* self = static_cast<ZvThread*>(argument);
  self->threadId_.store(platform::currentThreadId());
  ThreadRegistry::instance().insert(self);
  self->setStatus(RUNNING);
  self->run();
  ThreadRegistry::instance().remove(self);
  self->setStatus(ENDED);
  self->threadId_.store(0);
  return 0;
}

int ZvThread::stop(int milliseconds) {
  if (status_.load() == RUNNING) {
    setStatus(STOPPING);
    platform::waitThread(threadHandle_.load(), milliseconds);
  }
  return status_.load();
}

int ZvThread::suspend(int milliseconds) {
  const int status = status_.load();
  if (status != RUNNING && status != SUSPENDING) return status;
  setStatus(SUSPENDING);
  // Succeeds only at a moment the thread holds no framework lock; unlock()
  // then finds the count at 0 and suspends it. Otherwise the thread suspends
  // itself inside its last release.
  if (lock(milliseconds)) unlock();
  return status_.load();
}

int ZvThread::resume() {
  const int status = status_.load();
  if (status != SUSPENDING && status != SUSPENDED) return status;
  // RUNNING is stored before the thread is resumed (see carryOutSuspension).
  setStatus(RUNNING);
  while (platform::resumeThread(threadHandle_.load()) > 1) {
  }
  return status_.load();
}

void ZvThread::carryOutSuspension() {
  ZvHandle handle = threadHandle_.load();
  while (platform::suspendThread(handle) > 1) {
  }
  // A resume() that ran between setStatus(SUSPENDED) and the suspension
  // above found nothing to resume. It stored RUNNING before resuming, so
  // seeing RUNNING here means the suspension must be undone; seeing
  // SUSPENDED means that resume has yet to run and will find it.
  if (status_.load() != SUSPENDED) {
    while (platform::resumeThread(handle) > 1) {
    }
  }
  platform::awaitSuspension(handle);
}

int ZvThread::terminate(int milliseconds) {
  const int status = status_.load();
  if (status == CREATED || status == ENDED) return status;
  // The own lock is free only while the thread holds no framework lock.
  if (!lock(milliseconds)) return status_.load();
  ThreadRegistry::instance().remove(this);
  setStatus(ENDED);
  ZvHandle handle = threadHandle_.load();
  platform::terminateThread(handle, 0);
  platform::waitThread(handle, -1);
  unlock();
  return status_.load();
}

bool ZvThread::kill() {
  const int status = status_.load();
  if (status == CREATED || status == ENDED) return false;
  ThreadRegistry::instance().remove(this);
  setStatus(ENDED);
  ZvHandle handle = threadHandle_.load();
  platform::terminateThread(handle, 0);
  platform::waitThread(handle, -1);
  return true;
}

bool ZvThread::join(int milliseconds) {
  const int status = status_.load();
  if (status == CREATED) return false;
  if (status == ENDED && threadId_.load() == 0) return true;
  // Without a handle (a failed launch) the wait fails, as a wait on a null
  // handle does.
  return platform::waitThread(threadHandle_.load(), milliseconds) == WaitResult::kSignaled;
}

bool ZvThread::lock(int milliseconds) {
  if (platform::waitMutex(ownLock_, milliseconds) != WaitResult::kSignaled) return false;
  lockCount_.fetch_add(1);
  return true;
}

bool ZvThread::unlock() {
  int count = lockCount_.load();
  while (count > 0 && !lockCount_.compare_exchange_weak(count, count - 1)) {
  }
  if (status_.load() == SUSPENDING && lockCount_.load() == 0) {
    setStatus(SUSPENDED);
    carryOutSuspension();
  }
  return platform::releaseMutex(ownLock_);
}
