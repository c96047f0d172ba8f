#include <zvSystem/thread.h>

#include "platform/platform.h"
#include "platform/shared_mutex.h"
#include "thread_registry.h"

namespace platform = zv::platform;
using platform::WaitResult;

// Orders the status changes that depend on the status read just before
// (stop, suspend, resume, the thread's own moves to SUSPENDED and ENDED).
// Held only for a few stores and counter changes; holding it defers the
// holder's own suspension, so it is never left held by a parked thread.
class ZvThread::StateLock {
 public:
  class Hold {
   public:
    explicit Hold(StateLock* lock) : lock_(lock) { lock_->mutex_.lock(); }
    ~Hold() { lock_->mutex_.unlock(); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

   private:
    StateLock* lock_;
  };

 private:
  platform::SharedMutex mutex_;
};

namespace {

// Resumes until the thread runs again however often it was suspended (a
// failed call ends the loop too).
void resumeCompletely(ZvHandle handle) {
  while (platform::resumeThread(handle) > 1) {
  }
}

}  // namespace

ZvThread::ZvThread()
    : threadId_(0),
      threadHandle_(nullptr),
      ownLock_(platform::createMutex()),
      lockCount_(0),
      status_(CREATED),
      stateLock_(new StateLock) {}

ZvThread::~ZvThread() {
  platform::closeMutex(ownLock_);
  delete stateLock_;
}

int ZvThread::getStatus() { return status_.load(); }

int ZvThread::getId() { return threadId_.load(); }

bool ZvThread::start(bool wait) {
  zvWaitForMutex(ownLock_, -1);
  if (status_.load() != CREATED) {
    zvReleaseMutex(ownLock_);
    return false;
  }
  // The handle is published before STARTING, so a terminate or kill that
  // sees the thread starting always has the thread to end.
  ZvHandle handle = platform::createThread(&ZvThread::entry, this);
  threadHandle_.store(handle);
  status_.store(STARTING);
  zvReleaseMutex(ownLock_);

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
  {
    // A stop() or suspend() that read the status just before cannot store
    // over ENDED afterwards.
    StateLock::Hold hold(self->stateLock_);
    self->setStatus(ENDED);
    // A suspension asked as the body returned is dropped: nothing would
    // ever resume a thread that reports ENDED.
    resumeCompletely(self->threadHandle_.load());
  }
  self->threadId_.store(0);
  return 0;
}

int ZvThread::stop(int milliseconds) {
  {
    StateLock::Hold hold(stateLock_);
    if (status_.load() != RUNNING) return status_.load();
    setStatus(STOPPING);
  }
  platform::waitThread(threadHandle_.load(), milliseconds);
  return status_.load();
}

int ZvThread::suspend(int milliseconds) {
  {
    StateLock::Hold hold(stateLock_);
    const int status = status_.load();
    if (status != RUNNING && status != SUSPENDING) return status;
    setStatus(SUSPENDING);
  }
  // Succeeds only at a moment the thread holds no framework lock; unlock()
  // then finds the count at 0 and suspends it. Otherwise the thread suspends
  // itself inside its last release.
  if (lock(milliseconds)) unlock();
  return status_.load();
}

int ZvThread::resume() {
  StateLock::Hold hold(stateLock_);
  const int status = status_.load();
  if (status != SUSPENDING && status != SUSPENDED) return status;
  resumeCompletely(threadHandle_.load());
  setStatus(RUNNING);
  return status_.load();
}

void ZvThread::endWithoutReturning(ZvHandle handle) {
  platform::terminateThread(handle, 0);
  platform::waitThread(handle, -1);
  // The thread may have entered itself in the registry, or stored RUNNING,
  // after the caller removed it and stored ENDED but before it was ended.
  ThreadRegistry::instance().forget(this);
  setStatus(ENDED);
}

int ZvThread::terminate(int milliseconds) {
  const int status = status_.load();
  if (status == CREATED || status == ENDED) return status;
  // The own lock is free only while the thread holds no framework lock.
  if (!lock(milliseconds)) return status_.load();
  ThreadRegistry::instance().remove(this);
  setStatus(ENDED);
  endWithoutReturning(threadHandle_.load());
  unlock();
  return status_.load();
}

bool ZvThread::kill() {
  const int status = status_.load();
  if (status == CREATED || status == ENDED) return false;
  ThreadRegistry::instance().remove(this);
  setStatus(ENDED);
  endWithoutReturning(threadHandle_.load());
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
  ZvHandle handle = threadHandle_.load();
  bool suspended = false;
  // The lock only for a pending suspension: every release of a framework
  // mutex passes here.
  if (status_.load() == SUSPENDING) {
    StateLock::Hold hold(stateLock_);
    if (status_.load() == SUSPENDING && lockCount_.load() == 0) {
      setStatus(SUSPENDED);
      while (platform::suspendThread(handle) > 1) {
      }
      suspended = true;
    }
  }
  // On the thread itself this parks it, still holding its own lock, until
  // it is resumed; from another thread it waits until the thread is parked.
  if (suspended) platform::awaitSuspension(handle);
  return platform::releaseMutex(ownLock_);
}
