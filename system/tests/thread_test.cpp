// ZvThread's life cycle on real threads: start, stop, deferred suspension,
// resumption, termination, kill and join, and the registry exports that the
// thread-aware locking relies on.
#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <utility>

#include <zvSystem/sync.h>
#include <zvSystem/thread.h>

#include "test_support.h"

namespace {

using namespace std::chrono_literals;
using zvtest::sleepsOnFutex;
using zvtest::waitUntil;

// Long enough for a thread that should move to be seen moving; a frozen
// thread has to stay frozen for all of it.
constexpr auto kObservation = 100ms;

// A ZvThread whose body is a lambda. Bodies loop while active() holds, so
// stop() ends them; finish() brings the thread to ENDED whatever state a
// failed assertion left it in, so no test leaves a thread behind.
class Worker final : public ZvThread {
 public:
  using Body = std::function<void(Worker&)>;

  explicit Worker(Body body) : body_(std::move(body)) {}
  ~Worker() override { finish(); }

  // False once stop() was asked or the test is tearing the thread down.
  // SUSPENDING and ENDED keep it true: a body must not leave on its own when
  // a suspension is pending or after a termination that failed to end it.
  bool active() { return getStatus() != STOPPING && !quitting(); }
  bool quitting() const { return quit_.load(); }

  // Busy until `gate` opens, counting progress; false when told to leave.
  bool spinUntil(const std::atomic<bool>& gate) {
    while (!gate.load()) {
      if (!active()) return false;
      counter.fetch_add(1);
    }
    return true;
  }

  void spinWhileActive() {
    while (active()) counter.fetch_add(1);
  }

  void finish() {
    quit_.store(true);
    const int status = getStatus();
    if (status == CREATED) return;
    if (status == SUSPENDING || status == SUSPENDED) resume();
    if (!join(2000)) kill();
    join(-1);
  }

  std::atomic<std::uint64_t> counter{0};

 protected:
  void run() override { body_(*this); }
  void setStatus(int code) override { status_.store(code); }

 private:
  Body body_;
  std::atomic<bool> quit_{false};
};

// Owns a framework mutex for the test's scope; declared before the threads
// that use it, so it outlives them.
struct Mutex {
  ZvHandle handle = zvCreateMutex();
  ~Mutex() { zvCloseMutex(handle); }
};

struct Event {
  ZvHandle handle = zvCreateEvent();
  ~Event() { zvCloseEvent(handle); }
};

std::size_t registeredThreads() {
  std::unique_ptr<IThreadMonitor> monitor(zvNewThreadMonitor());
  return monitor->count();
}

// Waits until the counter moves past its current value.
bool progresses(const std::atomic<std::uint64_t>& counter) {
  const std::uint64_t seen = counter.load();
  return waitUntil([&] { return counter.load() > seen; }, 2s);
}

// True when the counter did not move during the whole observation window.
bool staysFrozen(const std::atomic<std::uint64_t>& counter) {
  const std::uint64_t seen = counter.load();
  std::this_thread::sleep_for(kObservation);
  return counter.load() == seen;
}

TEST(ZvThreadTest, NewThreadRefusesEveryRequest) {
  Worker worker([](Worker&) {});
  EXPECT_EQ(worker.getStatus(), CREATED);
  EXPECT_EQ(worker.getId(), 0);
  EXPECT_FALSE(worker.join(0));
  EXPECT_FALSE(worker.join(50));
  EXPECT_FALSE(worker.kill());
  EXPECT_EQ(worker.suspend(10), CREATED);
  EXPECT_EQ(worker.resume(), CREATED);
  EXPECT_EQ(worker.stop(10), CREATED);
  EXPECT_EQ(worker.terminate(10), CREATED);
  EXPECT_EQ(worker.getStatus(), CREATED);
  // None of the refused requests may have spoiled the first start.
  EXPECT_TRUE(worker.start(true));
  EXPECT_EQ(worker.getStatus(), ENDED);
}

TEST(ZvThreadTest, StartWithWaitRunsTheBodyRegisteredAndReturnsAfterIt) {
  const std::size_t before = registeredThreads();
  ASSERT_EQ(zvGetCurrentThread(), nullptr);
  ASSERT_EQ(zvGetCurrentThreadId(), zvtest::osThreadId());

  struct Seen {
    IThread* current = nullptr;
    int currentId = 0;
    int osId = 0;
    int ownId = 0;
    int status = 0;
    std::size_t registered = 0;
  } seen;
  std::atomic<bool> bodyReturned{false};
  Worker worker([&](Worker& self) {
    seen.current = zvGetCurrentThread();
    seen.currentId = zvGetCurrentThreadId();
    seen.osId = zvtest::osThreadId();
    seen.ownId = self.getId();
    seen.status = self.getStatus();
    seen.registered = registeredThreads();
    // Slow enough that a start() that returns early is caught.
    std::this_thread::sleep_for(20ms);
    bodyReturned.store(true);
  });

  ASSERT_TRUE(worker.start(true));
  EXPECT_TRUE(bodyReturned.load());
  EXPECT_EQ(worker.getStatus(), ENDED);
  EXPECT_EQ(worker.getId(), 0);
  EXPECT_EQ(registeredThreads(), before);

  EXPECT_EQ(seen.current, static_cast<IThread*>(&worker));
  EXPECT_EQ(seen.currentId, seen.osId);
  EXPECT_EQ(seen.ownId, seen.osId);
  EXPECT_NE(seen.osId, zvtest::osThreadId());
  EXPECT_EQ(seen.status, RUNNING);
  EXPECT_EQ(seen.registered, before + 1);

  // The starting thread never became registered itself.
  EXPECT_EQ(zvGetCurrentThread(), nullptr);
  EXPECT_EQ(zvGetCurrentThreadId(), zvtest::osThreadId());

  // An ended thread refuses every request and cannot be started again.
  EXPECT_FALSE(worker.start(false));
  EXPECT_FALSE(worker.kill());
  EXPECT_TRUE(worker.join(0));
  EXPECT_EQ(worker.suspend(10), ENDED);
  EXPECT_EQ(worker.resume(), ENDED);
  EXPECT_EQ(worker.stop(10), ENDED);
  EXPECT_EQ(worker.terminate(10), ENDED);
  EXPECT_EQ(worker.getStatus(), ENDED);
  EXPECT_TRUE(waitUntil([&] { return !zvIsThreadRunning(seen.osId); }, 2s));
}

TEST(ZvThreadTest, SecondStartLeavesTheRunningThreadAndItsOwnLockAlone) {
  Mutex mutex;
  std::atomic<bool> takeLock{false};
  std::atomic<int> lockResult{-1};
  Worker worker([&](Worker& self) {
    if (!self.spinUntil(takeLock)) return;
    const bool waited = zvWaitForMutex(mutex.handle, 1000);
    const bool released = waited && zvReleaseMutex(mutex.handle);
    lockResult.store(waited && released ? 1 : 0);
    self.spinWhileActive();
  });

  ASSERT_TRUE(worker.start(false));
  ASSERT_TRUE(waitUntil([&] { return worker.getStatus() == RUNNING; }, 2s));
  const int id = worker.getId();
  ASSERT_NE(id, 0);

  EXPECT_FALSE(worker.start(false));
  EXPECT_FALSE(worker.start(true));
  EXPECT_EQ(worker.getStatus(), RUNNING);
  EXPECT_EQ(worker.getId(), id);
  EXPECT_TRUE(progresses(worker.counter));

  // A refused start that kept the own lock would block the thread in its
  // next framework wait.
  takeLock.store(true);
  ASSERT_TRUE(waitUntil([&] { return lockResult.load() != -1; }, 2s));
  EXPECT_EQ(lockResult.load(), 1);

  // The own lock is free again: a suspension is carried out at once.
  EXPECT_EQ(worker.suspend(1000), SUSPENDED);
  EXPECT_EQ(worker.resume(), RUNNING);
  EXPECT_EQ(worker.stop(2000), ENDED);
}

// start() from inside a registered thread takes and releases the caller's
// own lock through thread-aware locking; the caller must hold no framework
// lock afterwards.
TEST(ZvThreadTest, StartFromARegisteredThreadLeavesTheCallerUnlocked) {
  std::atomic<IThread*> innerCurrent{nullptr};
  Worker inner([&](Worker&) { innerCurrent.store(zvGetCurrentThread()); });
  std::atomic<bool> started{false};
  std::atomic<bool> innerStartResult{false};
  Worker outer([&](Worker& self) {
    innerStartResult.store(inner.start(true));
    started.store(true);
    self.spinWhileActive();
  });

  ASSERT_TRUE(outer.start(false));
  ASSERT_TRUE(waitUntil([&] { return started.load(); }, 2s));
  EXPECT_TRUE(innerStartResult.load());
  EXPECT_EQ(inner.getStatus(), ENDED);
  EXPECT_EQ(innerCurrent.load(), static_cast<IThread*>(&inner));

  EXPECT_EQ(outer.suspend(1000), SUSPENDED);
  EXPECT_EQ(outer.resume(), RUNNING);
  EXPECT_EQ(outer.stop(2000), ENDED);
}

TEST(ZvThreadTest, SuspendWithoutFrameworkLocksParksTheThreadAtOnce) {
  Worker worker([](Worker& self) { self.spinWhileActive(); });
  ASSERT_TRUE(worker.start(false));
  ASSERT_TRUE(progresses(worker.counter));
  const int id = worker.getId();

  EXPECT_EQ(worker.resume(), RUNNING) << "resuming a running thread changes nothing";
  ASSERT_EQ(worker.suspend(1000), SUSPENDED);
  EXPECT_EQ(worker.getStatus(), SUSPENDED);
  EXPECT_TRUE(staysFrozen(worker.counter));
  // A parked thread has not ended.
  EXPECT_TRUE(zvIsThreadRunning(id));

  // Neither a second suspension nor a stop touches a suspended thread; the
  // stop must not turn it into STOPPING behind the suspension's back.
  EXPECT_EQ(worker.suspend(10), SUSPENDED);
  EXPECT_EQ(worker.stop(10), SUSPENDED);
  EXPECT_EQ(worker.getStatus(), SUSPENDED);
  EXPECT_TRUE(staysFrozen(worker.counter));

  // One resume is enough, however often suspend was called.
  EXPECT_EQ(worker.resume(), RUNNING);
  EXPECT_TRUE(progresses(worker.counter));
  EXPECT_EQ(worker.getStatus(), RUNNING);

  // The cycle works again.
  ASSERT_EQ(worker.suspend(1000), SUSPENDED);
  EXPECT_TRUE(staysFrozen(worker.counter));
  EXPECT_EQ(worker.resume(), RUNNING);
  EXPECT_TRUE(progresses(worker.counter));

  EXPECT_EQ(worker.stop(2000), ENDED);
  EXPECT_TRUE(worker.join(0));
}

// The thread holds two framework locks when the suspension is asked; it must
// run through its first release and stop inside the second, after the
// mutex itself was released.
TEST(ZvThreadTest, SuspendWhileHoldingLocksIsCarriedOutInsideTheLastRelease) {
  Mutex first, second;
  std::atomic<int> stage{0};
  std::atomic<bool> releaseSecond{false}, releaseFirst{false};
  Worker worker([&](Worker& self) {
    zvWaitForMutex(first.handle, -1);
    zvWaitForMutex(second.handle, -1);
    stage.store(1);
    self.spinUntil(releaseSecond);
    zvReleaseMutex(second.handle);
    stage.store(2);
    self.spinUntil(releaseFirst);
    zvReleaseMutex(first.handle);
    stage.store(3);
    self.spinWhileActive();
  });

  ASSERT_TRUE(worker.start(false));
  ASSERT_TRUE(waitUntil([&] { return stage.load() == 1; }, 2s));

  ASSERT_EQ(worker.suspend(50), SUSPENDING);
  EXPECT_EQ(worker.getStatus(), SUSPENDING);
  EXPECT_TRUE(progresses(worker.counter)) << "a pending suspension must not stop a thread that holds locks";

  releaseSecond.store(true);
  ASSERT_TRUE(waitUntil([&] { return stage.load() == 2; }, 2s));
  EXPECT_EQ(worker.getStatus(), SUSPENDING);
  EXPECT_TRUE(progresses(worker.counter));

  releaseFirst.store(true);
  ASSERT_TRUE(waitUntil([&] { return worker.getStatus() == SUSPENDED; }, 2s));
  // The thread can only get past its last release once it is resumed.
  std::this_thread::sleep_for(kObservation);
  EXPECT_EQ(stage.load(), 2);
  EXPECT_TRUE(staysFrozen(worker.counter));

  // Both mutexes were released before the thread stopped.
  EXPECT_TRUE(zvWaitForMutex(first.handle, 0));
  EXPECT_TRUE(zvReleaseMutex(first.handle));
  EXPECT_TRUE(zvWaitForMutex(second.handle, 0));
  EXPECT_TRUE(zvReleaseMutex(second.handle));

  // Parked inside its own release, the thread keeps its own lock, so a
  // termination cannot get it and times out.
  EXPECT_EQ(worker.terminate(50), SUSPENDED);
  EXPECT_EQ(worker.stop(10), SUSPENDED);
  EXPECT_EQ(stage.load(), 2);

  EXPECT_EQ(worker.resume(), RUNNING);
  ASSERT_TRUE(waitUntil([&] { return stage.load() == 3; }, 2s));
  EXPECT_TRUE(progresses(worker.counter));
  EXPECT_EQ(worker.getStatus(), RUNNING);
  EXPECT_EQ(worker.stop(2000), ENDED);
}

TEST(ZvThreadTest, ResumeOfASuspendingThreadCancelsTheSuspension) {
  Mutex mutex;
  std::atomic<int> stage{0};
  std::atomic<bool> release{false};
  Worker worker([&](Worker& self) {
    zvWaitForMutex(mutex.handle, -1);
    stage.store(1);
    self.spinUntil(release);
    zvReleaseMutex(mutex.handle);
    stage.store(2);
    self.spinWhileActive();
  });

  ASSERT_TRUE(worker.start(false));
  ASSERT_TRUE(waitUntil([&] { return stage.load() == 1; }, 2s));
  ASSERT_EQ(worker.suspend(20), SUSPENDING);
  EXPECT_EQ(worker.resume(), RUNNING);
  EXPECT_EQ(worker.getStatus(), RUNNING);

  release.store(true);
  ASSERT_TRUE(waitUntil([&] { return stage.load() == 2; }, 2s));
  EXPECT_EQ(worker.getStatus(), RUNNING);
  EXPECT_TRUE(progresses(worker.counter));
  EXPECT_EQ(worker.getStatus(), RUNNING);
  EXPECT_EQ(worker.stop(2000), ENDED);
}

// The own lock is a protected handle; a derived class may give its thread
// one of its own, and lock() and unlock() must then take that one.
class OwnLockReplaced final : public ZvThread {
 public:
  OwnLockReplaced() {
    zvCloseMutex(ownLock_);
    ownLock_ = zvCreateMutex();
  }
  ZvHandle ownLock() const { return ownLock_; }

 protected:
  void run() override {}
  void setStatus(int code) override { status_.store(code); }
};

TEST(ZvThreadTest, LockTakesTheOwnLockADerivedClassPutInPlace) {
  OwnLockReplaced thread;
  const auto takenElsewhere = [&] {
    bool taken = false;
    std::thread([&] {
      taken = zvWaitForMutex(thread.ownLock(), 0);
      if (taken) zvReleaseMutex(thread.ownLock());
    }).join();
    return taken;
  };
  ASSERT_TRUE(thread.lock(0));
  EXPECT_FALSE(takenElsewhere());
  EXPECT_TRUE(thread.unlock());
  EXPECT_TRUE(takenElsewhere());
  EXPECT_FALSE(thread.unlock()) << "not held any more";
}

TEST(ZvThreadTest, StopIsCooperativeAndJoinHonoursItsTimeOut) {
  std::atomic<bool> mayReturn{false};
  std::atomic<bool> sawStopping{false};
  Worker worker([&](Worker& self) {
    self.spinWhileActive();
    sawStopping.store(self.getStatus() == STOPPING);
    // Keeps running after the stop until the test lets it go, so the
    // time-outs below are what ends each wait.
    while (!mayReturn.load() && !self.quitting()) std::this_thread::yield();
  });

  ASSERT_TRUE(worker.start(false));
  ASSERT_TRUE(progresses(worker.counter));
  const auto began = std::chrono::steady_clock::now();
  EXPECT_FALSE(worker.join(50));
  EXPECT_GE(std::chrono::steady_clock::now() - began, 45ms);
  EXPECT_EQ(worker.getStatus(), RUNNING);

  EXPECT_EQ(worker.stop(30), STOPPING);
  ASSERT_TRUE(waitUntil([&] { return sawStopping.load(); }, 2s));
  EXPECT_FALSE(worker.join(0));
  EXPECT_FALSE(worker.join(30));
  // Only a RUNNING thread is asked to stop.
  EXPECT_EQ(worker.stop(10), STOPPING);
  EXPECT_EQ(worker.suspend(10), STOPPING);

  mayReturn.store(true);
  EXPECT_TRUE(worker.join(-1));
  EXPECT_EQ(worker.getStatus(), ENDED);
  EXPECT_EQ(worker.getId(), 0);
  EXPECT_TRUE(worker.join(0));
}

TEST(ZvThreadTest, StopWaitsForTheBodyToReturn) {
  Worker worker([](Worker& self) {
    self.spinWhileActive();
    // Slow enough that a stop() that did not wait is caught.
    std::this_thread::sleep_for(20ms);
  });
  ASSERT_TRUE(worker.start(false));
  ASSERT_TRUE(progresses(worker.counter));
  EXPECT_EQ(worker.stop(2000), ENDED);
  EXPECT_EQ(worker.getId(), 0);
}

// Runs `call` on a helper thread; false when it has not returned within
// `limit`, in which case the helper is left behind, still blocked.
template <class Call>
bool returnsWithin(Call call, std::chrono::milliseconds limit) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread helper([done, call] {
    call();
    done->store(true);
  });
  if (!waitUntil([&] { return done->load(); }, limit)) {
    helper.detach();
    return false;
  }
  helper.join();
  return true;
}

// Makes every thread launched in its scope fail: the default stack asked
// for cannot be mapped.
class UnlaunchableThreads {
 public:
  UnlaunchableThreads() {
    saved_ = pthread_getattr_default_np(&defaults_) == 0;
    pthread_attr_t huge;
    pthread_attr_init(&huge);
    active_ = saved_ && pthread_attr_setstacksize(&huge, std::size_t{1} << 62) == 0 &&
              pthread_setattr_default_np(&huge) == 0;
    pthread_attr_destroy(&huge);
  }
  ~UnlaunchableThreads() {
    if (!saved_) return;
    pthread_setattr_default_np(&defaults_);
    pthread_attr_destroy(&defaults_);
  }
  bool active() const { return active_; }

 private:
  pthread_attr_t defaults_;
  bool saved_ = false;
  bool active_ = false;
};

// A launch that fails leaves STARTING behind and no operating-system thread.
// The requests that wait for the thread must then give up at once, as waits
// on a thread that never existed do, not wait for a launch that never comes.
TEST(ZvThreadTest, FailedLaunchLeavesNothingToWaitFor) {
  struct Request {
    const char* name;
    std::function<int(Worker&)> call;
    int expected;
  };
  const Request requests[] = {
      {"join(-1)", [](Worker& w) { return w.join(-1) ? 1 : 0; }, 0},
      {"terminate(1000)", [](Worker& w) { return w.terminate(1000); }, ENDED},
      {"kill()", [](Worker& w) { return w.kill() ? 1 : 0; }, 1},
  };
  for (const Request& request : requests) {
    SCOPED_TRACE(request.name);
    // On the heap and never freed if the request hangs: the stuck helper
    // would still be using it.
    auto* worker = new Worker([](Worker&) {});
    bool started = true;
    {
      UnlaunchableThreads failing;
      ASSERT_TRUE(failing.active());
      started = worker->start(false);
    }
    EXPECT_FALSE(started);
    EXPECT_EQ(worker->getStatus(), STARTING);
    EXPECT_EQ(worker->getId(), 0);
    EXPECT_FALSE(worker->start(false)) << "a failed launch must not be retried";
    EXPECT_EQ(worker->stop(10), STARTING);
    EXPECT_EQ(worker->suspend(10), STARTING);
    EXPECT_FALSE(worker->join(0));

    auto result = std::make_shared<std::atomic<int>>(-1);
    const auto call = request.call;
    const bool returned = returnsWithin([worker, result, call] { result->store(call(*worker)); }, 1s);
    EXPECT_TRUE(returned) << request.name << " waits for a thread that was never launched";
    if (!returned) continue;
    EXPECT_EQ(result->load(), request.expected);
    // The object may only be destroyed once ENDED; kill gets it there.
    if (worker->getStatus() != ENDED &&
        !returnsWithin([worker] { worker->kill(); }, 1s)) {
      ADD_FAILURE() << "kill() after " << request.name << " waits for a thread that was never launched";
      continue;
    }
    EXPECT_EQ(worker->getStatus(), ENDED);
    delete worker;
  }
}

// How a victim of terminate() or kill() is occupied when it is ended. None
// of them holds a framework lock, so both must end it at once.
enum class Victim { kBusy, kBlockedOnEvent, kSuspended };
enum class Ending { kTerminate, kKill };

struct EndingCase {
  Ending ending;
  Victim victim;
};

std::string caseName(const EndingCase& c) {
  const std::string ending = c.ending == Ending::kTerminate ? "Terminate" : "Kill";
  switch (c.victim) {
    case Victim::kBusy: return ending + "Busy";
    case Victim::kBlockedOnEvent: return ending + "BlockedOnEvent";
    case Victim::kSuspended: return ending + "Suspended";
  }
  return ending;
}

void PrintTo(const EndingCase& c, std::ostream* out) { *out << caseName(c); }

class EndingTest : public testing::TestWithParam<EndingCase> {};

TEST_P(EndingTest, EndsTheThreadAtOnceAndItsBodyRunsNoMore) {
  // Plain copies, not a structured binding: the worker's lambda captures
  // the victim, which clang before 16 cannot do for a binding.
  const Ending ending = GetParam().ending;
  const Victim victim = GetParam().victim;
  const std::size_t before = registeredThreads();
  Event event;
  std::atomic<bool> ready{false};
  std::atomic<bool> bodyGoesOn{false};
  Worker worker([&](Worker& self) {
    ready.store(true);
    if (victim == Victim::kBlockedOnEvent)
      zvWaitForEvent(event.handle, -1);
    else
      self.spinWhileActive();
    bodyGoesOn.store(true);
  });

  ASSERT_TRUE(worker.start(false));
  ASSERT_TRUE(waitUntil([&] { return ready.load(); }, 2s));
  const int id = worker.getId();
  ASSERT_NE(id, 0);
  if (victim == Victim::kBusy) {
    ASSERT_TRUE(progresses(worker.counter));
  }
  if (victim == Victim::kBlockedOnEvent) {
    ASSERT_TRUE(waitUntil([&] { return sleepsOnFutex(id); }, 2s));
  }
  if (victim == Victim::kSuspended) {
    ASSERT_EQ(worker.suspend(1000), SUSPENDED);
  }

  if (ending == Ending::kTerminate)
    EXPECT_EQ(worker.terminate(1000), ENDED);
  else
    EXPECT_TRUE(worker.kill());
  EXPECT_EQ(worker.getStatus(), ENDED);
  EXPECT_EQ(registeredThreads(), before);
  // The kernel thread is gone before the call returns, so nothing moves.
  EXPECT_TRUE(staysFrozen(worker.counter));
  EXPECT_TRUE(worker.join(0));
  EXPECT_TRUE(worker.join(-1));
  EXPECT_TRUE(waitUntil([&] { return !zvIsThreadRunning(id); }, 2s));

  // Nothing wakes the body again: not the event, not a resume. The signal
  // goes to a live waiter; the dead one swallows none.
  std::atomic<int> waiterId{0};
  std::atomic<bool> liveWaiterWoken{false};
  std::thread waiter([&] {
    waiterId.store(zvtest::osThreadId());
    liveWaiterWoken.store(zvWaitForEvent(event.handle, 2000));
  });
  EXPECT_TRUE(waitUntil([&] { return waiterId.load() != 0 && sleepsOnFutex(waiterId.load()); }, 2s));
  EXPECT_TRUE(zvSignalEvent(event.handle));
  waiter.join();
  EXPECT_TRUE(liveWaiterWoken.load());
  EXPECT_EQ(worker.resume(), ENDED);
  std::this_thread::sleep_for(kObservation);
  EXPECT_FALSE(bodyGoesOn.load());
  EXPECT_FALSE(worker.kill());
  EXPECT_EQ(worker.terminate(10), ENDED);
}

INSTANTIATE_TEST_SUITE_P(ZvThreadTest, EndingTest,
                         testing::Values(EndingCase{Ending::kTerminate, Victim::kBusy},
                                         EndingCase{Ending::kTerminate, Victim::kBlockedOnEvent},
                                         EndingCase{Ending::kTerminate, Victim::kSuspended},
                                         EndingCase{Ending::kKill, Victim::kBusy},
                                         EndingCase{Ending::kKill, Victim::kBlockedOnEvent},
                                         EndingCase{Ending::kKill, Victim::kSuspended}),
                         [](const testing::TestParamInfo<EndingCase>& info) { return caseName(info.param); });

TEST(ZvThreadTest, TerminateTimesOutWhileTheThreadKeepsAFrameworkLock) {
  Mutex mutex;
  std::atomic<int> stage{0};
  std::atomic<bool> release{false};
  Worker worker([&](Worker& self) {
    zvWaitForMutex(mutex.handle, -1);
    stage.store(1);
    self.spinUntil(release);
    zvReleaseMutex(mutex.handle);
    stage.store(2);
    self.spinWhileActive();
    stage.store(3);
  });

  ASSERT_TRUE(worker.start(false));
  ASSERT_TRUE(waitUntil([&] { return stage.load() == 1; }, 2s));
  const std::size_t registered = registeredThreads();

  EXPECT_EQ(worker.terminate(50), RUNNING);
  EXPECT_EQ(worker.getStatus(), RUNNING);
  EXPECT_EQ(registeredThreads(), registered);
  EXPECT_TRUE(progresses(worker.counter));

  // The failed termination left the own lock balanced: the thread releases,
  // can be suspended at once, and stops normally.
  release.store(true);
  ASSERT_TRUE(waitUntil([&] { return stage.load() == 2; }, 2s));
  EXPECT_EQ(worker.suspend(1000), SUSPENDED);
  EXPECT_EQ(worker.resume(), RUNNING);
  EXPECT_EQ(worker.stop(2000), ENDED);
  EXPECT_EQ(stage.load(), 3);
}

TEST(ZvThreadTest, KillAbandonsTheMutexTheThreadHeld) {
  Mutex mutex;
  Event never;
  std::atomic<bool> holding{false};
  Worker worker([&](Worker&) {
    zvWaitForMutex(mutex.handle, -1);
    holding.store(true);
    zvWaitForEvent(never.handle, -1);
  });

  ASSERT_TRUE(worker.start(false));
  ASSERT_TRUE(waitUntil([&] { return holding.load() && sleepsOnFutex(worker.getId()); }, 2s));
  // Holding a framework lock, the thread cannot be terminated...
  EXPECT_EQ(worker.terminate(20), RUNNING);
  // ...but it can be killed.
  EXPECT_TRUE(worker.kill());
  EXPECT_EQ(worker.getStatus(), ENDED);
  EXPECT_TRUE(worker.join(-1));

  // Abandoned: the wait reports false, yet this thread now owns the mutex.
  EXPECT_FALSE(zvWaitForMutex(mutex.handle, 1000));
  bool othersGotIt = true;
  std::thread([&] { othersGotIt = zvWaitForMutex(mutex.handle, 0); }).join();
  EXPECT_FALSE(othersGotIt);
  EXPECT_TRUE(zvReleaseMutex(mutex.handle));
  // Owned once, released once: the mutex is free and works as before.
  EXPECT_FALSE(zvReleaseMutex(mutex.handle));
  bool freeAgain = false;
  std::thread([&] {
    freeAgain = zvWaitForMutex(mutex.handle, 0);
    if (freeAgain) zvReleaseMutex(mutex.handle);
  }).join();
  EXPECT_TRUE(freeAgain);
}

// A thread that suspended itself inside its last release keeps its own lock;
// kill needs no lock and still ends it.
TEST(ZvThreadTest, KillEndsAThreadParkedInsideItsLastRelease) {
  Mutex mutex;
  std::atomic<int> stage{0};
  std::atomic<bool> release{false};
  Worker worker([&](Worker& self) {
    zvWaitForMutex(mutex.handle, -1);
    stage.store(1);
    self.spinUntil(release);
    zvReleaseMutex(mutex.handle);
    stage.store(2);
  });

  ASSERT_TRUE(worker.start(false));
  ASSERT_TRUE(waitUntil([&] { return stage.load() == 1; }, 2s));
  const int id = worker.getId();
  ASSERT_EQ(worker.suspend(20), SUSPENDING);
  release.store(true);
  ASSERT_TRUE(waitUntil([&] { return worker.getStatus() == SUSPENDED; }, 2s));

  EXPECT_TRUE(worker.kill());
  EXPECT_EQ(worker.getStatus(), ENDED);
  EXPECT_TRUE(worker.join(-1));
  EXPECT_TRUE(waitUntil([&] { return !zvIsThreadRunning(id); }, 2s));
  EXPECT_EQ(worker.resume(), ENDED);
  std::this_thread::sleep_for(kObservation);
  EXPECT_EQ(stage.load(), 1);
  // The framework mutex was released before the thread parked.
  EXPECT_TRUE(zvWaitForMutex(mutex.handle, 0));
  EXPECT_TRUE(zvReleaseMutex(mutex.handle));
}

TEST(ThreadRegistryTest, RegisteringTheSameIdTwiceKeepsTheFirst) {
  const std::size_t before = registeredThreads();
  zvtest::HostThread first;
  zvtest::HostThread second;
  ASSERT_EQ(first.getId(), second.getId());

  EXPECT_NE(zvRegisterThread(&first), 0);
  EXPECT_NE(zvRegisterThread(&second), 0);
  EXPECT_EQ(registeredThreads(), before + 1);
  EXPECT_EQ(zvGetCurrentThread(), static_cast<IThread*>(&first));
  EXPECT_EQ(zvGetCurrentThreadId(), first.getId());

  // Thread-aware locking counts on the IThread that was kept.
  Mutex mutex;
  ASSERT_TRUE(zvWaitForMutex(mutex.handle, -1));
  EXPECT_EQ(first.lockCount(), 1);
  EXPECT_EQ(second.lockCount(), 0);
  EXPECT_TRUE(zvReleaseMutex(mutex.handle));
  EXPECT_EQ(first.lockCount(), 0);

  // Removal goes by id, so the second object removes the first's entry.
  EXPECT_NE(zvReleaseThread(&second), 0);
  EXPECT_EQ(zvGetCurrentThread(), nullptr);
  EXPECT_EQ(zvGetCurrentThreadId(), zvtest::osThreadId());
  EXPECT_EQ(registeredThreads(), before);
  // Removing an absent id is silent.
  EXPECT_NE(zvReleaseThread(&first), 0);
  EXPECT_EQ(registeredThreads(), before);
}

// The registry is keyed by the id an IThread reports when it registers; an
// object reporting some other id does not make the calling thread known.
TEST(ThreadRegistryTest, LookupFindsOnlyTheCallersOwnId) {
  zvtest::HostThread elsewhere(-41);
  ASSERT_NE(zvRegisterThread(&elsewhere), 0);
  EXPECT_EQ(zvGetCurrentThread(), nullptr);
  EXPECT_EQ(zvGetCurrentThreadId(), zvtest::osThreadId());

  Mutex mutex;
  ASSERT_TRUE(zvWaitForMutex(mutex.handle, -1));
  EXPECT_EQ(elsewhere.lockCount(), 0);
  EXPECT_TRUE(zvReleaseMutex(mutex.handle));

  // Another thread registering under its own id is found by that thread only.
  std::atomic<IThread*> foundThere{nullptr};
  std::atomic<int> idThere{0};
  std::thread other([&] {
    zvtest::HostThread host;
    zvRegisterThread(&host);
    foundThere.store(zvGetCurrentThread() == &host ? &host : nullptr);
    idThere.store(zvGetCurrentThreadId() == host.getId() ? 1 : -1);
    zvReleaseThread(&host);
  });
  other.join();
  EXPECT_NE(foundThere.load(), nullptr);
  EXPECT_EQ(idThere.load(), 1);
  EXPECT_EQ(zvGetCurrentThread(), nullptr);

  EXPECT_NE(zvReleaseThread(&elsewhere), 0);
}

}  // namespace
