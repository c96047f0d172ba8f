#include <zvSystem/thread.h>

#include "boundary.h"
#include "platform/deadline.h"
#include "platform/platform.h"
#include "platform/robust_mutex.h"
#include "platform/shared_mutex.h"
#include "platform/thread_control.h"
#include "thread_registry.h"

namespace platform = zv::platform;
using platform::WaitResult;

// Orders the status changes. Each change is decided under a lock that is
// held for a few stores and counter changes only, and then published
// through setStatus with no lock of the layer held, on the thread that made
// the change (the thread itself for RUNNING, and for ENDED when its body
// returns). A derived setStatus may take framework mutexes and log: lookups
// never wait for the monitor's walks, which hold no lock while they call
// stop(). A cycle can still close through what setStatus itself waits for:
// it runs with whatever the caller of stop(), suspend(), resume() or
// terminate() holds (terminate() also holds the thread's own lock), and
// inside stopAll the walk keeps every thread it copied from getting past
// its removal from the registry, so a setStatus that waited there for a
// thread to end would wait for good. Holding the lock defers the holder's
// own suspension, so it is never left held by a parked thread.
class ZvThread::StateLock {
 public:
  explicit StateLock(ZvHandle ownLock)
      : ownHandle_(ownLock), ownMutex_(platform::robustMutexOf(ownLock, &ownKeep_)) {}

  // The mutex behind the own lock, reached without a handle lookup while
  // the own-lock handle is still the one the thread was made with; null
  // when a derived class has put another in its place, which is then
  // reached through its handle.
  pthread_mutex_t* ownMutex(ZvHandle ownLock) const { return ownLock == ownHandle_ ? ownMutex_ : nullptr; }

  class Hold : public platform::ExclusiveHold {
   public:
    explicit Hold(StateLock* lock) : ExclusiveHold(lock->mutex_) {}
  };

  // The last status decided; what every decision goes by.
  int decided() const { return static_cast<int>(static_cast<uint32_t>(latest_.load())); }
  // Only with the lock held.
  void decide(int code) {
    const uint64_t sequence = (latest_.load() >> 32) + 1;
    latest_.store(sequence << 32 | static_cast<uint32_t>(code));
  }
  // Calls setStatus until the last call made carries the last decision:
  // whoever publishes after a newer decision was made publishes again, so
  // publishers that overtake each other still leave the last one stored.
  void publish(ZvThread* thread) {
    for (;;) {
      const uint64_t seen = latest_.load();
      thread->setStatus(static_cast<int>(static_cast<uint32_t>(seen)));
      if (latest_.load() == seen) return;
    }
  }

 private:
  const ZvHandle ownHandle_;
  std::shared_ptr<void> ownKeep_;  // keeps ownMutex_ in memory
  pthread_mutex_t* const ownMutex_;
  platform::SharedMutex mutex_;
  // Decision count in the high half, the status decided in the low half.
  std::atomic<uint64_t> latest_{CREATED};
};

namespace {

// The ZvThread whose body the calling thread runs, if any.
__thread ZvThread* tlsRunningThread __attribute__((tls_model("initial-exec"))) = nullptr;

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
      stateLock_(new StateLock(ownLock_)) {}

ZvThread::~ZvThread() {
  platform::closeMutex(ownLock_);
  delete stateLock_;
}

int ZvThread::getStatus() { return status_.load(); }

int ZvThread::getId() { return threadId_.load(); }

bool ZvThread::start(bool wait) {
  zvWaitForMutex(ownLock_, -1);
  ZvHandle handle = nullptr;
  bool starting = false;
  {
    StateLock::Hold hold(stateLock_);
    if (stateLock_->decided() == CREATED) {
      starting = true;
      // The handle is published before STARTING, so a terminate or kill
      // that sees the thread starting always has the thread to end. One
      // that memory does not allow is a failed launch.
      handle = zv::failsQuietly([&] { return platform::createThread(&ZvThread::entry, this); }, ZvHandle{});
      threadHandle_.store(handle);
      stateLock_->decide(STARTING);
      status_.store(STARTING);
    }
  }
  zvReleaseMutex(ownLock_);
  if (!starting) return false;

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
  StateLock* state = self->stateLock_;
  self->threadId_.store(platform::currentThreadId());
  tlsRunningThread = self;
  ThreadRegistry::instance().insert(self);
  // A body that forks goes on in the child on a thread of another id: the
  // thread takes that id, and its entry in the child's registry with it.
  static const bool followsForks = [] {
    platform::atFork(nullptr, nullptr, [] {
      ZvThread* running = tlsRunningThread;
      if (!running) return;
      const int before = running->threadId_.load();
      const int now = platform::currentThreadId();
      running->threadId_.store(now);
      ThreadRegistry::instance().moveInChild(running, before, now);
    });
    return true;
  }();
  (void)followsForks;
  bool running = false;
  {
    // Only a thread still STARTING moves on: its enders decide ENDED only
    // once it is gone.
    StateLock::Hold hold(state);
    if (state->decided() == STARTING) {
      state->decide(RUNNING);
      running = true;
    }
  }
  if (running) state->publish(self);
  self->run();
  ThreadRegistry::instance().remove(self);
  {
    StateLock::Hold hold(state);
    state->decide(ENDED);
    // A suspension asked as the body returned is dropped: nothing would
    // ever resume a thread that reports ENDED.
    resumeCompletely(self->threadHandle_.load());
  }
  state->publish(self);
  tlsRunningThread = nullptr;
  self->threadId_.store(0);
  return 0;
}

int ZvThread::stop(int milliseconds) {
  {
    StateLock::Hold hold(stateLock_);
    if (stateLock_->decided() != RUNNING) return status_.load();
    stateLock_->decide(STOPPING);
  }
  stateLock_->publish(this);
  platform::waitThread(threadHandle_.load(), milliseconds);
  return status_.load();
}

int ZvThread::suspend(int milliseconds) {
  {
    StateLock::Hold hold(stateLock_);
    const int status = stateLock_->decided();
    if (status != RUNNING && status != SUSPENDING) return status_.load();
    stateLock_->decide(SUSPENDING);
  }
  stateLock_->publish(this);
  const platform::Deadline deadline(milliseconds);
  // Succeeds only at a moment the thread holds no framework lock; unlock()
  // then finds the count at 0 and suspends it. Otherwise the thread suspends
  // itself inside its last release.
  if (lock(milliseconds)) {
    unlock();
    // The own lock is free again before this waits: the thread may be on
    // its way to a framework lock, and parks before it takes its own lock.
    if (!onThisThread()) platform::awaitSuspension(threadHandle_.load(), deadline.millisecondsLeft());
  }
  return status_.load();
}

bool ZvThread::onThisThread() { return threadId_.load() == platform::currentThreadId(); }

int ZvThread::resume() {
  {
    StateLock::Hold hold(stateLock_);
    const int status = stateLock_->decided();
    if (status != SUSPENDING && status != SUSPENDED) return status_.load();
    resumeCompletely(threadHandle_.load());
    stateLock_->decide(RUNNING);
  }
  stateLock_->publish(this);
  return status_.load();
}

void ZvThread::decideEnded() {
  {
    StateLock::Hold hold(stateLock_);
    stateLock_->decide(ENDED);
  }
  stateLock_->publish(this);
}

void ZvThread::endWithoutReturning(ZvHandle handle) {
  ThreadRegistry& registry = ThreadRegistry::instance();
  if (onThisThread()) {
    // A thread ending itself goes no further than the terminate below, so it
    // settles with the registry and publishes its end first.
    registry.forgetEnded(this, threadId_.load());
    decideEnded();
    platform::terminateThread(handle, 0);
  }
  // Ended while still registered: until it is gone, its thread-aware waits
  // go through its own lock, which a terminator holds, so it never takes a
  // framework lock in between to be ended holding it.
  platform::terminateThread(handle, 0);
  platform::waitThread(handle, -1);
  // Walks it made were cut short, and it may have entered itself in the
  // registry only just now. Its id is read only now: it may have been
  // launched meanwhile.
  registry.forgetEnded(this, threadId_.load());
  // Published last, so ENDED is what stays stored even where a publisher was
  // ended in the middle of its publishing (the thread itself, storing
  // RUNNING).
  decideEnded();
}

int ZvThread::terminate(int milliseconds) {
  const int status = stateLock_->decided();
  if (status == CREATED || status == ENDED) return status_.load();
  // The own lock is free only while the thread holds no framework lock.
  if (!lock(milliseconds)) return status_.load();
  endWithoutReturning(threadHandle_.load());
  unlock();
  return status_.load();
}

bool ZvThread::kill() {
  const int status = stateLock_->decided();
  if (status == CREATED || status == ENDED) return false;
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
  pthread_mutex_t* own = stateLock_->ownMutex(ownLock_);
  for (;;) {
    const WaitResult result =
        own ? platform::lockRobustMutex(own, milliseconds) : platform::waitMutex(ownLock_, milliseconds);
    if (result != WaitResult::kSignaled) return false;
    // A suspension asked of the caller while it waited is carried out before
    // a first framework lock is counted, so it is never parked holding one.
    if (lockCount_.load(std::memory_order_relaxed) != 0 || !platform::suspensionPending()) break;
    own ? platform::unlockRobustMutex(own) : platform::releaseMutex(ownLock_);
    platform::serviceOwnRequests();
  }
  // Changed only by the own lock's holder, so no locked instruction.
  lockCount_.store(lockCount_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  return true;
}

bool ZvThread::unlock() {
  // Changed only by the own lock's holder; a caller that does not hold it
  // breaks the contract of thread-aware locking, and its release below
  // fails as the original's does.
  const int count = lockCount_.load(std::memory_order_relaxed);
  if (count > 0) lockCount_.store(count - 1, std::memory_order_relaxed);
  // The lock only for a pending suspension: every release of a framework
  // mutex passes here.
  if (stateLock_->decided() == SUSPENDING) {
    ZvHandle handle = threadHandle_.load();
    bool suspended = false;
    {
      StateLock::Hold hold(stateLock_);
      if (stateLock_->decided() == SUSPENDING && lockCount_.load() == 0) {
        stateLock_->decide(SUSPENDED);
        while (platform::suspendThread(handle) > 1) {
        }
        suspended = true;
      }
    }
    if (suspended) {
      stateLock_->publish(this);
      // On the thread itself this parks it, still holding its own lock,
      // until it is resumed. Another thread (in suspend()) lets go of the
      // own lock first and then waits, so it never holds a lock of the
      // layer while the thread may still need one to get where it parks.
      if (onThisThread()) platform::awaitSuspension(handle, -1);
    }
  }
  pthread_mutex_t* own = stateLock_->ownMutex(ownLock_);
  return own ? platform::unlockRobustMutex(own) : platform::releaseMutex(ownLock_);
}
