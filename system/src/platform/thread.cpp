// Threads: launch, join, suspension and termination (see thread_control.h
// for how the last two work).
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <memory>

#include "platform/futex.h"
#include "platform/handles.h"
#include "platform/platform.h"
#include "platform/robust_mutex.h"
#include "platform/thread_control.h"

namespace zv::platform {

namespace {

// The original platform's limit on a thread's suspend count.
constexpr uint32_t kMaximumSuspendCount = 127;

class Thread final : public Object {
 public:
  static constexpr Kind kKind = Kind::kThread;
  Thread(ThreadEntry entry, void* argument)
      : Object(kKind), control(&Thread::run, this), entry_(entry), argument_(argument) {}
  ThreadControl control;
  std::atomic<bool> launched{false};

 private:
  static unsigned run(void* argument) {
    auto* self = static_cast<Thread*>(argument);
    const unsigned code = self->entry_(self->argument_);
    dropHandleCache(self->control);
    return code;
  }

  const ThreadEntry entry_;
  void* const argument_;
};

void* threadStart(void* argument) {
  // The thread holds its own reference, so closing the handle never frees
  // the control block under it.
  std::unique_ptr<std::shared_ptr<Thread>> self(static_cast<std::shared_ptr<Thread>*>(argument));
  runThread(&(*self)->control);
  return nullptr;
}

void waitUntil(std::atomic<uint32_t>& changes, ThreadControl& control, bool (*done)(ThreadControl&)) {
  for (;;) {
    const uint32_t seen = changes.load();
    if (done(control)) return;
    futexWait(&changes, seen, Deadline(-1));
  }
}

void signalThread(ThreadControl& control) {
  syscall(SYS_tgkill, getpid(), control.tid.load(), controlSignal());
}

}  // namespace

ZvHandle createThread(ThreadEntry entry, void* argument) {
  return HandleTable::instance().insert(std::make_shared<Thread>(entry, argument));
}

bool startThread(ZvHandle handle) {
  auto thread = HandleTable::instance().get<Thread>(handle);
  if (!thread || thread->launched.exchange(true)) return false;
  installSignalHandler();
  // Without memory for the new thread's reference, the launch fails as one
  // the system refuses does.
  auto* reference = new (std::nothrow) std::shared_ptr<Thread>(thread);
  pthread_t id;
  if (reference == nullptr || pthread_create(&id, nullptr, threadStart, reference) != 0) {
    delete reference;
    // Nothing will ever run: whoever still waits on the handle is released.
    thread->control.state.store(ThreadControl::kExited);
    futexWakeAll(&thread->control.state);
    return false;
  }
  // Nobody joins: waits use the thread's state word, and the C library
  // reclaims a detached thread's stack when it returns.
  pthread_detach(id);
  return true;
}

namespace {

// The thread ended itself and is leaving the kernel; its life mutex comes
// free (abandoned) once the kernel has marked the mutexes it held.
WaitResult awaitEnding(ThreadControl& control, const Deadline& deadline) {
  // Waiting for itself: it ends as soon as it leaves the region it is in.
  if (&control == currentControl()) return WaitResult::kSignaled;
  const WaitResult life = lockRobustMutex(&control.life, deadline.millisecondsLeft());
  if (life != WaitResult::kSignaled && life != WaitResult::kAbandoned) return WaitResult::kTimeout;
  unlockRobustMutex(&control.life);
  dropHandleCache(control);
  uint32_t ending = ThreadControl::kEnding;
  if (control.state.compare_exchange_strong(ending, ThreadControl::kExited)) {
    futexWakeAll(&control.state);
    bump(control.changes);
  }
  return WaitResult::kSignaled;
}

}  // namespace

WaitResult waitThread(ZvHandle handle, int milliseconds) {
  auto thread = HandleTable::instance().get<Thread>(handle);
  if (!thread) return WaitResult::kFailed;
  ThreadControl& control = thread->control;
  const Deadline deadline(milliseconds);
  for (;;) {
    const uint32_t state = control.state.load();
    if (state == ThreadControl::kExited) return WaitResult::kSignaled;
    if (state == ThreadControl::kEnding) return awaitEnding(control, deadline);
    if (milliseconds == 0 || !futexWait(&control.state, state, deadline)) {
      const uint32_t now = control.state.load();
      if (now == ThreadControl::kEnding) return awaitEnding(control, deadline);
      return now == ThreadControl::kExited ? WaitResult::kSignaled : WaitResult::kTimeout;
    }
  }
}

bool threadExitCode(ZvHandle handle, unsigned* code) {
  auto thread = HandleTable::instance().get<Thread>(handle);
  if (!thread) return false;
  *code = thread->control.exitCode.load();
  return true;
}

int suspendThread(ZvHandle handle) {
  auto thread = HandleTable::instance().get<Thread>(handle);
  if (!thread) return -1;
  ThreadControl& control = thread->control;
  if (control.state.load() == ThreadControl::kExited) return -1;
  uint32_t previous = control.suspendCount.load();
  do {
    if (previous >= kMaximumSuspendCount) return -1;
  } while (!control.suspendCount.compare_exchange_weak(previous, previous + 1));

  // A thread still launching parks on its own before its entry runs.
  if (previous == 0 && &control != currentControl() && control.state.load() == ThreadControl::kRunning)
    signalThread(control);
  return static_cast<int>(previous);
}

bool awaitSuspension(ZvHandle handle, int milliseconds) {
  auto thread = HandleTable::instance().get<Thread>(handle);
  if (!thread) return false;
  ThreadControl& control = thread->control;
  if (&control == currentControl()) {
    serviceRequests(&control);
    return true;
  }
  // Past the time-out, a thread that is not deferring its suspension is
  // still waited for: the signal is already on its way, and it parks before
  // it runs any more of its own code.
  const Deadline deadline(milliseconds);
  bool expired = false;
  for (;;) {
    const uint32_t seen = control.changes.load();
    if (control.parked.load() != 0 || control.state.load() == ThreadControl::kExited ||
        control.suspendCount.load() == 0)
      return true;
    if (expired && control.deferDepth.load(std::memory_order_relaxed) > 0) return false;
    if (expired) {
      futexWait(&control.changes, seen, Deadline(1));
    } else if (!futexWait(&control.changes, seen, deadline)) {
      expired = true;
    }
  }
}

int resumeThread(ZvHandle handle) {
  auto thread = HandleTable::instance().get<Thread>(handle);
  if (!thread) return -1;
  ThreadControl& control = thread->control;
  uint32_t previous = control.suspendCount.load();
  do {
    if (previous == 0) return 0;
  } while (!control.suspendCount.compare_exchange_weak(previous, previous - 1));
  if (previous == 1) {
    bump(control.changes);
  }
  return static_cast<int>(previous);
}

bool terminateThread(ZvHandle handle, unsigned exitCode) {
  auto thread = HandleTable::instance().get<Thread>(handle);
  if (!thread) return false;
  ThreadControl& control = thread->control;
  if (control.state.load() == ThreadControl::kExited) return true;

  control.killRequested.store(1);
  bump(control.changes);  // a parked thread ends from its park loop
  if (&control == currentControl()) {
    control.exitCode.store(exitCode);
    // Not kExited: the mutexes it holds are not abandoned until the kernel
    // has finished with it, and whoever waits for it must see them so.
    control.state.store(ThreadControl::kEnding);
    futexWakeAll(&control.state);
    // Nobody need ever wait for a thread that ends itself, so it frees its
    // lookups itself while it still can.
    dropHandleCache(control);
    // Ends the thread here, or at the end of the region it is in.
    serviceRequests(&control);
    return true;
  }

  // A thread still launching ends before its entry runs; wait until it
  // holds its life mutex so the wait below means what it says.
  waitUntil(control.state, control, [](ThreadControl& c) { return c.state.load() != ThreadControl::kLaunching; });
  const uint32_t state = control.state.load();
  if (state == ThreadControl::kRunning || state == ThreadControl::kEnding) signalThread(control);
  // Returns once the kernel has ended the thread and marked the robust
  // mutexes it held as abandoned, or once the thread returned by itself.
  lockRobustMutex(&control.life, -1);
  unlockRobustMutex(&control.life);
  dropHandleCache(control);
  if (control.state.exchange(ThreadControl::kExited) != ThreadControl::kExited) {
    // A thread that ended itself keeps the exit code it gave.
    if (state != ThreadControl::kEnding) control.exitCode.store(exitCode);
    futexWakeAll(&control.state);
    bump(control.changes);
  }
  return true;
}

bool closeThread(ZvHandle handle) { return HandleTable::instance().remove(handle, Kind::kThread) != nullptr; }

}  // namespace zv::platform
