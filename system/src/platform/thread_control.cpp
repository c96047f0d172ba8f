#include "platform/thread_control.h"

#include <dlfcn.h>
#include <errno.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <mutex>

#include "platform/futex.h"
#include "platform/robust_mutex.h"

namespace zv::platform {

namespace {

// Initial-exec so the signal handler never makes the dynamic loader
// allocate thread-local storage.
__thread ThreadControl* tlsSelf __attribute__((tls_model("initial-exec"))) = nullptr;

// The C library's count of its live threads. Not part of its public
// interface: where it cannot be found, a killed thread stays counted.
std::atomic<unsigned*> libcThreadCount{nullptr};

void findLibcThreadCount() {
  libcThreadCount.store(static_cast<unsigned*>(dlvsym(RTLD_DEFAULT, "__nptl_nthreads", "GLIBC_PRIVATE")));
}

[[noreturn]] void endKernelThread(ThreadControl* self) {
  if (std::atomic<uint32_t>* waiters = self->countedIn.exchange(nullptr)) waiters->fetch_sub(1);
  if (unsigned* count = libcThreadCount.load()) {
    // The thread leaves as pthread_exit would, minus the unwinding: when it
    // was the last one, the process ends through exit().
    if (__atomic_fetch_sub(count, 1u, __ATOMIC_ACQ_REL) == 1) exit(0);
  }
  // The raw system call ends only this thread and skips every user-space
  // exit path; see the header for why.
  for (;;) syscall(SYS_exit, 0);
}

void passOnSwallowedWake(ThreadControl* self) {
  if (std::atomic<uint32_t>* word = self->blockedOn.load(std::memory_order_relaxed)) futexWake(word, 1);
}

void park(ThreadControl* self) {
  passOnSwallowedWake(self);
  self->parked.store(1);
  bump(self->changes);
  // Sleeps on `changes`, which both a resume to zero and a kill request
  // bump, so neither can slip in between the checks and the sleep.
  for (;;) {
    const uint32_t seen = self->changes.load();
    if (self->suspendCount.load() == 0 || self->killRequested.load()) break;
    futexWait(&self->changes, seen, Deadline(-1));
  }
  self->parked.store(0);
  bump(self->changes);
}

void onControlSignal(int) {
  const int savedErrno = errno;
  if (ThreadControl* self = tlsSelf) {
    std::atomic_signal_fence(std::memory_order_seq_cst);
    serviceRequests(self);
  }
  errno = savedErrno;
}

}  // namespace

ThreadControl::ThreadControl(ThreadEntry e, void* a) : entry(e), argument(a) { initRobustMutex(&life, false); }

ThreadControl::~ThreadControl() { destroyRobustMutex(&life); }

ThreadControl* currentControl() { return tlsSelf; }

void bump(std::atomic<uint32_t>& word) {
  word.fetch_add(1);
  futexWakeAll(&word);
}

int controlSignal() { return SIGRTMIN + 6; }

void installSignalHandler() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = onControlSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(controlSignal(), &action, nullptr);
    findLibcThreadCount();
  });
}

namespace {

void endIfKillAsked(ThreadControl* self) {
  if (!self->killRequested.load()) return;
  passOnSwallowedWake(self);
  endKernelThread(self);
}

}  // namespace

void serviceRequests(ThreadControl* self) {
  if (self->deferDepth.load(std::memory_order_relaxed) > 0) {
    self->deferredRequest.store(1, std::memory_order_relaxed);
    return;
  }
  endIfKillAsked(self);
  // A kill ends a suspension at once.
  if (self->suspendCount.load() > 0 && !self->killRequested.load()) park(self);
  endIfKillAsked(self);
}

void runThread(ThreadControl* self) {
  tlsSelf = self;
  pthread_mutex_lock(&self->life);
  self->tid.store(static_cast<int>(syscall(SYS_gettid)));
  self->state.store(ThreadControl::kRunning);
  futexWakeAll(&self->state);
  bump(self->changes);

  sigset_t control;
  sigemptyset(&control);
  sigaddset(&control, controlSignal());
  pthread_sigmask(SIG_UNBLOCK, &control, nullptr);
  // Requests made while the thread was being launched.
  serviceRequests(self);

  const unsigned code = self->entry(self->argument);

  tlsSelf = nullptr;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  self->exitCode.store(code);
  self->state.store(ThreadControl::kExited);
  futexWakeAll(&self->state);
  bump(self->changes);
  pthread_mutex_unlock(&self->life);
}

BlockedOn::BlockedOn(std::atomic<uint32_t>* word) : self_(tlsSelf) {
  if (self_) self_->blockedOn.store(word, std::memory_order_relaxed);
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

BlockedOn::~BlockedOn() {
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (self_) self_->blockedOn.store(nullptr, std::memory_order_relaxed);
}

bool sleepAsWaiter(std::atomic<uint32_t>* word, uint32_t expected, std::atomic<uint32_t>* waiters,
                   const Deadline& deadline) {
  ThreadControl* self = tlsSelf;
  {
    // Counted and recorded as one step: a kill asked in between is carried
    // out at the region's end, and takes the count back.
    DeferRegion region;
    waiters->fetch_add(1);
    if (self) self->countedIn.store(waiters, std::memory_order_relaxed);
  }
  const bool woken = futexWait(word, expected, deadline);
  // The exchange is one instruction, so the handler either took the count
  // back before it or finds nothing to take after it.
  if (!self || self->countedIn.exchange(nullptr, std::memory_order_relaxed)) waiters->fetch_sub(1);
  return woken;
}

// Only the thread itself changes its depth; its handler only reads it, so
// plain loads and stores do.
void enterDeferRegion() {
  if (ThreadControl* self = tlsSelf)
    self->deferDepth.store(self->deferDepth.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

void leaveDeferRegion() {
  std::atomic_signal_fence(std::memory_order_seq_cst);
  ThreadControl* self = tlsSelf;
  if (!self) return;
  const int depth = self->deferDepth.load(std::memory_order_relaxed) - 1;
  self->deferDepth.store(depth, std::memory_order_relaxed);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  // A plain read first: the exchange is a locked instruction, and regions
  // are left on every lookup. The handler sets the flag only while the depth
  // is above 0, so once the depth is 0 nothing sets it between this read
  // and the store.
  if (depth == 0 && self->deferredRequest.load(std::memory_order_relaxed)) {
    self->deferredRequest.store(0, std::memory_order_relaxed);
    serviceRequests(self);
  }
}

bool suspensionPending() {
  const ThreadControl* self = tlsSelf;
  return self && self->suspendCount.load() > 0 && self->deferDepth.load(std::memory_order_relaxed) == 0 &&
         !self->killRequested.load();
}

void serviceOwnRequests() {
  if (ThreadControl* self = tlsSelf) serviceRequests(self);
}

}  // namespace zv::platform
