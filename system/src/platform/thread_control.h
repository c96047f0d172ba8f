// Per-thread control of the threads this layer launches: suspension with a
// suspend count, termination, and the regions in which both are deferred.
//
// How suspension works. A thread's suspend count lives here. Suspending
// another thread raises the count and, when it was 0, sends the thread a
// real-time signal; the handler parks the thread on a futex until the count
// is back to 0, and the suspender waits until the thread reports it parked.
// A thread that suspends itself parks directly, without a signal.
//
// How termination works. The terminator sets a kill request and signals the
// thread; the handler ends the kernel thread with the raw exit system call:
// no unwinding, no destructors, no more of the body, exactly as a terminated
// thread on the original platform. The kernel then marks every robust mutex
// the thread held as abandoned (each thread's robust list), so waiters get
// those mutexes with kAbandoned. The thread keeps a robust "life" mutex
// locked from start to end, and a wait on it returns when the kernel has
// finished with the thread: the terminator waits on it, and so does whoever
// waits for a thread that ended itself (state kEnding). As on the original
// platform, a thread killed inside a C library lock (malloc, stdio) leaves
// that lock held; callers only terminate threads at moments they choose.
//
// The C library counts its live threads and runs the process's exit (atexit
// handlers, stream flushes, static destructors) when the last one leaves
// through pthread_exit; a thread ended by the raw call never leaves that way,
// so it takes itself off that count just before it ends.
//
// Deferral. While a thread holds one of this layer's internal locks (handle
// table, registry, thread states) for its own short work, it is inside a
// DeferRegion: the handler
// only records the request, and the region's end carries it out, so no
// internal lock is ever left held by a parked or dead thread. Blocking waits,
// on the layer's objects and for its internal locks alike, are outside any
// region, so a thread blocked in one can be suspended or killed at once.
//
// The signal is installed with SA_RESTART; system calls that the kernel
// never restarts (poll, nanosleep, ...) may return EINTR to a thread that
// was suspended and resumed, as after any signal.
//
// Cost for a thread that is never suspended: a region is one thread-local
// counter increment and decrement; no system call, no signal mask change.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "platform/deadline.h"
#include "platform/platform.h"

namespace zv::platform {

class HandleCache;

struct ThreadControl {
  // kEnding: the thread ended itself and is on its way out of the kernel;
  // waiters learn from its life mutex when it is gone.
  enum : uint32_t { kLaunching = 0, kRunning = 1, kExited = 2, kEnding = 3 };

  ThreadControl(ThreadEntry entry, void* argument);
  ~ThreadControl();
  ThreadControl(const ThreadControl&) = delete;
  ThreadControl& operator=(const ThreadControl&) = delete;

  const ThreadEntry entry;
  void* const argument;

  // kLaunching, kRunning, kExited, kEnding; futex word for joiners.
  std::atomic<uint32_t> state{kLaunching};
  std::atomic<int> tid{0};
  std::atomic<unsigned> exitCode{kStillActive};

  std::atomic<uint32_t> suspendCount{0};
  std::atomic<uint32_t> killRequested{0};
  std::atomic<uint32_t> parked{0};
  // Bumped on park, unpark, resume to zero, kill request and exit; the park
  // loop and suspenders sleep on it.
  std::atomic<uint32_t> changes{0};

  // Touched only by the thread and its own signal handler.
  std::atomic<int> deferDepth{0};
  std::atomic<int> deferredRequest{0};
  // Futex word the thread is blocked on, so a wake it swallowed while being
  // parked or killed is passed on.
  std::atomic<std::atomic<uint32_t>*> blockedOn{nullptr};
  // Waiter count the thread is counted in while it sleeps (sleepAsWaiter),
  // taken back if it is killed there.
  std::atomic<std::atomic<uint32_t>*> countedIn{nullptr};

  // The handle table's lookups cached by this thread (dropHandleCache).
  std::atomic<HandleCache*> handleCache{nullptr};

  // Robust, locked by the thread for its whole life; see above.
  pthread_mutex_t life;
};

// The control of the calling thread, or null for threads this layer did not
// launch (the process's main thread, host threads).
ThreadControl* currentControl();

// Runs `control`'s thread: sets it up, calls its entry, records the exit.
void runThread(ThreadControl* control);

// Installs the signal handler once, before the first thread is launched.
void installSignalHandler();
int controlSignal();

// Records a change of `word` and wakes everyone sleeping on it.
void bump(std::atomic<uint32_t>& word);

// Carries out pending requests on the calling thread: parks it while its
// suspend count is above 0, ends it when a kill was asked. Inside a
// DeferRegion it only records them for the region's end.
void serviceRequests(ThreadControl* self);

// Marks the thread as blocked on a futex word for the duration of one wait.
class BlockedOn {
 public:
  explicit BlockedOn(std::atomic<uint32_t>* word);
  ~BlockedOn();

 private:
  ThreadControl* self_;
};

// Sleeps on `word` while it reads `expected` (see futexWait), counted in
// `waiters` for the time of the sleep so that wakers can skip the system
// call when nobody sleeps. A thread killed in its sleep is taken off the
// count.
bool sleepAsWaiter(std::atomic<uint32_t>* word, uint32_t expected, std::atomic<uint32_t>* waiters,
                   const Deadline& deadline);

// Suspension and termination of the calling thread are deferred between
// these two calls (they nest); the second carries out what was asked.
void enterDeferRegion();
void leaveDeferRegion();

class DeferRegion {
 public:
  DeferRegion() { enterDeferRegion(); }
  ~DeferRegion() { leaveDeferRegion(); }
  DeferRegion(const DeferRegion&) = delete;
  DeferRegion& operator=(const DeferRegion&) = delete;
};

// True when the calling thread, one of this layer's, has a suspension asked
// that serviceOwnRequests would carry out now (none deferred, no kill asked).
bool suspensionPending();
// Carries out the calling thread's pending requests now (see
// serviceRequests); nothing for threads this layer did not launch.
void serviceOwnRequests();

}  // namespace zv::platform
