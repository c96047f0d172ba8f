// Thread-aware locking with host IThreads registered through
// zvRegisterThread: each framework lock a registered thread takes is counted
// on its IThread, failed waits leave the count as it was, and events and
// semaphores never touch the IThread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>

#include <zvSystem/atoms.h>
#include <zvSystem/sync.h>
#include <zvSystem/thread.h>

#include "test_support.h"

namespace {

using zvtest::isReady;
using zvtest::Worker;

using std::chrono::milliseconds;


constexpr milliseconds kStillBlocked(100);

// A host IThread that also counts every call the framework makes to its
// lock() and unlock(), whatever their effect.
class CountingHost : public zvtest::HostThread {
 public:
  using HostThread::HostThread;
  bool lock(int ms) override {
    ++lockCalls;
    return HostThread::lock(ms);
  }
  bool unlock() override {
    ++unlockCalls;
    return HostThread::unlock();
  }
  std::atomic<int> lockCalls{0};
  std::atomic<int> unlockCalls{0};
};

// Registers an IThread for the calling thread (the one it stands for) and
// releases it before the scope ends.
class Registration {
 public:
  explicit Registration(IThread* thread) : thread_(thread) {
    EXPECT_EQ(zvtest::osThreadId(), thread->getId());
    EXPECT_NE(0, zvRegisterThread(thread));
  }
  ~Registration() { zvReleaseThread(thread_); }
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;

 private:
  IThread* thread_;
};

// The test's own use of a host's own lock, as IThread::suspend and
// IThread::terminate would take it from another thread; not counted as
// calls by the framework.
bool takeOwnLock(zvtest::HostThread& host, int ms) { return host.zvtest::HostThread::lock(ms); }
void giveOwnLock(zvtest::HostThread& host) { host.zvtest::HostThread::unlock(); }

// Whether a thread other than `host`'s own can take `host`'s own lock at
// once, i.e. whether the registered thread holds no framework lock. Runs on
// `probe`, which must not be the registered thread.
bool ownLockIsFree(Worker& probe, zvtest::HostThread& host) {
  return probe.call([&] {
    const bool free = takeOwnLock(host, 0);
    if (free) giveOwnLock(host);
    return free;
  });
}

// A host IThread made and registered on a worker's thread.
struct RegisteredWorker {
  Worker worker;
  std::unique_ptr<CountingHost> host;

  RegisteredWorker() {
    host = worker.call([] {
      auto made = std::make_unique<CountingHost>();
      zvRegisterThread(made.get());
      return made;
    });
  }
  ~RegisteredWorker() {
    worker.call([this] { zvReleaseThread(host.get()); });
    worker.finish();
  }
};

// A thread's lookups are answered from what it asked last as long as the
// registry is unchanged; every change in between, made by the thread itself
// or by another one, is seen by its next lookup.
TEST(ThreadAware, LookupsFollowEveryChangeOfTheRegistry) {
  Worker looker;
  const int id = looker.call([] { return zvtest::osThreadId(); });
  // Another entry keeps the registry from being empty, so the lookups below
  // are real ones.
  CountingHost elsewhere(-31);
  zvRegisterThread(&elsewhere);
  ZvHandle mutex = zvCreateMutex();
  auto current = [&] { return looker.call([] { return zvGetCurrentThread(); }); };
  // One wait and release on the looker; the lock count it left behind.
  auto countedOnce = [&](CountingHost& host) {
    const int before = host.lockCalls.load();
    looker.call([&] { return zvWaitForMutex(mutex, -1) && zvReleaseMutex(mutex); });
    return host.lockCalls.load() - before;
  };

  ASSERT_EQ(nullptr, current());
  ASSERT_EQ(nullptr, current());
  // Registered by another thread on the looker's behalf.
  auto first = std::make_unique<CountingHost>(id);
  zvRegisterThread(first.get());
  EXPECT_EQ(first.get(), current());
  EXPECT_EQ(1, countedOnce(*first));
  zvReleaseThread(first.get());
  EXPECT_EQ(nullptr, current());
  EXPECT_EQ(0, countedOnce(*first));

  // A new object in the storage of a deleted one, registered in its turn,
  // by the looker itself.
  alignas(CountingHost) unsigned char storage[sizeof(CountingHost)];
  first.reset();
  auto* second = new (storage) CountingHost(id);
  looker.call([&] { zvRegisterThread(second); });
  EXPECT_EQ(second, current());
  EXPECT_EQ(1, countedOnce(*second));
  looker.call([&] { zvReleaseThread(second); });
  EXPECT_EQ(nullptr, current());
  second->~CountingHost();
  auto* third = new (storage) CountingHost(id);
  zvRegisterThread(third);
  EXPECT_EQ(third, current());
  EXPECT_EQ(1, countedOnce(*third));

  // A change of another entry only is seen all the same.
  zvReleaseThread(&elsewhere);
  EXPECT_EQ(third, current());
  zvReleaseThread(third);
  zvRegisterThread(&elsewhere);
  EXPECT_EQ(nullptr, current());
  third->~CountingHost();

  zvReleaseThread(&elsewhere);
  zvCloseMutex(mutex);
}

TEST(ThreadAware, RegisteredHostIsFoundForItsThreadOnly) {
  CountingHost host;
  {
    Registration registered(&host);
    EXPECT_EQ(&host, zvGetCurrentThread());
    EXPECT_EQ(zvtest::osThreadId(), zvGetCurrentThreadId());
    Worker other;
    EXPECT_EQ(nullptr, other.call([] { return zvGetCurrentThread(); }));
  }
  EXPECT_EQ(nullptr, zvGetCurrentThread());
}

TEST(ThreadAware, CountFollowsEachFrameworkLock) {
  ZvHandle a = zvCreateMutex();
  ZvHandle b = zvCreateMutex();
  ASSERT_NE(nullptr, a);
  ASSERT_NE(nullptr, b);
  CountingHost host;
  Registration registered(&host);

  EXPECT_EQ(0, host.lockCount());
  EXPECT_TRUE(zvWaitForMutex(a, -1));
  EXPECT_EQ(1, host.lockCount());
  EXPECT_TRUE(zvWaitForMutex(a, 0));  // recursion counts as another lock
  EXPECT_EQ(2, host.lockCount());
  EXPECT_TRUE(zvWaitForMutex(b, 100));
  EXPECT_EQ(3, host.lockCount());
  EXPECT_TRUE(zvReleaseMutex(b));
  EXPECT_EQ(2, host.lockCount());
  EXPECT_TRUE(zvReleaseMutex(a));
  EXPECT_EQ(1, host.lockCount());
  EXPECT_TRUE(zvReleaseMutex(a));
  EXPECT_EQ(0, host.lockCount());
  EXPECT_EQ(3, host.lockCalls.load());
  EXPECT_EQ(3, host.unlockCalls.load());

  EXPECT_TRUE(zvCloseMutex(a));
  EXPECT_TRUE(zvCloseMutex(b));
}

TEST(ThreadAware, OwnLockIsHeldExactlyWhileAFrameworkLockIsHeld) {
  ZvHandle a = zvCreateMutex();
  ZvHandle b = zvCreateMutex();
  ASSERT_NE(nullptr, a);
  ASSERT_NE(nullptr, b);
  CountingHost host;
  Registration registered(&host);
  Worker probe;

  EXPECT_TRUE(ownLockIsFree(probe, host));
  ASSERT_TRUE(zvWaitForMutex(a, -1));
  EXPECT_FALSE(ownLockIsFree(probe, host));
  ASSERT_TRUE(zvWaitForMutex(b, -1));
  EXPECT_FALSE(ownLockIsFree(probe, host));
  EXPECT_TRUE(zvReleaseMutex(a));
  EXPECT_FALSE(ownLockIsFree(probe, host));
  EXPECT_TRUE(zvReleaseMutex(b));
  EXPECT_TRUE(ownLockIsFree(probe, host));
  EXPECT_EQ(0, host.lockCount());

  EXPECT_TRUE(zvCloseMutex(a));
  EXPECT_TRUE(zvCloseMutex(b));
}

TEST(ThreadAware, TimedOutWaitLeavesTheCountAsItWas) {
  ZvHandle held = zvCreateMutex();
  ZvHandle mine = zvCreateMutex();
  ASSERT_NE(nullptr, held);
  ASSERT_NE(nullptr, mine);
  Worker owner;  // not registered
  ASSERT_TRUE(owner.call([&] { return zvWaitForMutex(held, -1); }));

  CountingHost host;
  Registration registered(&host);
  Worker probe;

  EXPECT_FALSE(zvWaitForMutex(held, 0));
  EXPECT_EQ(0, host.lockCount());
  EXPECT_TRUE(ownLockIsFree(probe, host));
  EXPECT_FALSE(zvWaitForMutex(held, 50));
  EXPECT_EQ(0, host.lockCount());
  EXPECT_TRUE(ownLockIsFree(probe, host));

  // With a framework lock held, failed waits leave it at 1.
  ASSERT_TRUE(zvWaitForMutex(mine, -1));
  EXPECT_EQ(1, host.lockCount());
  EXPECT_FALSE(zvWaitForMutex(held, 0));
  EXPECT_EQ(1, host.lockCount());
  EXPECT_FALSE(zvWaitForMutex(held, 30));
  EXPECT_EQ(1, host.lockCount());
  EXPECT_FALSE(ownLockIsFree(probe, host));
  EXPECT_TRUE(zvReleaseMutex(mine));
  EXPECT_EQ(0, host.lockCount());
  EXPECT_TRUE(ownLockIsFree(probe, host));
  EXPECT_EQ(host.lockCalls.load(), host.unlockCalls.load());

  EXPECT_TRUE(owner.call([&] { return zvReleaseMutex(held); }));
  EXPECT_TRUE(zvCloseMutex(held));
  EXPECT_TRUE(zvCloseMutex(mine));
}

TEST(ThreadAware, WaitOnABadHandleLeavesTheCountAsItWas) {
  ZvHandle closed = zvCreateMutex();
  ASSERT_NE(nullptr, closed);
  ASSERT_TRUE(zvCloseMutex(closed));
  ZvHandle event = zvCreateEvent();
  ASSERT_NE(nullptr, event);
  ZvHandle mine = zvCreateMutex();
  ASSERT_NE(nullptr, mine);

  CountingHost host;
  Registration registered(&host);
  Worker probe;
  const ZvHandle bad[] = {nullptr, closed, event, reinterpret_cast<ZvHandle>(uintptr_t(0xdeadbeef00000007ull))};

  for (ZvHandle h : bad) {
    SCOPED_TRACE(testing::Message() << "handle " << h);
    EXPECT_FALSE(zvWaitForMutex(h, 0));
    EXPECT_FALSE(zvWaitForMutex(h, 5000));
    if (!HasFailure()) {
      EXPECT_FALSE(zvWaitForMutex(h, -1));
    }
    EXPECT_EQ(0, host.lockCount());
  }
  EXPECT_TRUE(ownLockIsFree(probe, host));

  ASSERT_TRUE(zvWaitForMutex(mine, -1));
  for (ZvHandle h : bad) {
    SCOPED_TRACE(testing::Message() << "handle " << h);
    EXPECT_FALSE(zvWaitForMutex(h, HasFailure() ? 5000 : -1));
    EXPECT_EQ(1, host.lockCount());
  }
  EXPECT_TRUE(zvReleaseMutex(mine));
  EXPECT_EQ(0, host.lockCount());
  EXPECT_TRUE(ownLockIsFree(probe, host));

  EXPECT_TRUE(zvCloseEvent(event));
  EXPECT_TRUE(zvCloseMutex(mine));
}

// Gives `m` back after the thread that owned it ended holding it: the wait
// reports abandonment, and then this (unregistered) thread owns it.
void recoverAbandoned(ZvHandle m) {
  EXPECT_FALSE(zvWaitForMutex(m, -1));
  EXPECT_TRUE(zvReleaseMutex(m));
  EXPECT_TRUE(zvCloseMutex(m));
}

// The registered caller's thread ends holding the mutex instead of giving
// it back: after a false wait or a failed release the registered IThread no
// longer counts the mutex, so a release would unlock it once too often.
TEST(ThreadAware, AbandonedWaitLeavesTheCountAsItWasButTheCallerOwnsTheMutex) {
  ZvHandle m = zvCreateMutex();
  ASSERT_NE(nullptr, m);
  {
    Worker owner;
    ASSERT_TRUE(owner.call([&] { return zvWaitForMutex(m, -1); }));
  }  // ends holding it

  Worker probe;
  {
    RegisteredWorker caller;
    CountingHost& host = *caller.host;
    EXPECT_FALSE(caller.worker.call([&] { return zvWaitForMutex(m, -1); }));
    EXPECT_EQ(0, host.lockCount());
    EXPECT_EQ(host.lockCalls.load(), host.unlockCalls.load());
    EXPECT_TRUE(ownLockIsFree(probe, host));
    // The caller owns it nevertheless.
    EXPECT_FALSE(probe.call([&] { return zvWaitForMutex(m, 0); }));
  }  // the caller ends holding it
  recoverAbandoned(m);
}

TEST(ThreadAware, FailedReleaseStillUnlocksTheRegisteredThreadOnce) {
  ZvHandle mine = zvCreateMutex();
  ZvHandle notMine = zvCreateMutex();
  ASSERT_NE(nullptr, mine);
  ASSERT_NE(nullptr, notMine);
  Worker probe;
  {
    RegisteredWorker caller;
    CountingHost& host = *caller.host;
    ASSERT_TRUE(caller.worker.call([&] { return zvWaitForMutex(mine, -1); }));
    ASSERT_EQ(1, host.lockCount());
    EXPECT_FALSE(ownLockIsFree(probe, host));

    EXPECT_FALSE(caller.worker.call([&] { return zvReleaseMutex(notMine); }));
    EXPECT_EQ(1, host.unlockCalls.load());
    EXPECT_EQ(0, host.lockCount());
    EXPECT_TRUE(ownLockIsFree(probe, host));

    // Only if the above failed: leave the own lock free before the end.
    caller.worker.call([&] {
      while (host.lockCount() > 0) giveOwnLock(host);
    });
  }  // the caller ends holding `mine`
  recoverAbandoned(mine);
  EXPECT_TRUE(zvCloseMutex(notMine));
}

TEST(ThreadAware, RecursionAcrossTwoRegisteredThreads) {
  ZvHandle m = zvCreateMutex();
  ASSERT_NE(nullptr, m);
  RegisteredWorker a;
  RegisteredWorker b;

  EXPECT_TRUE(a.worker.call([&] { return zvWaitForMutex(m, -1); }));
  EXPECT_TRUE(a.worker.call([&] { return zvWaitForMutex(m, 0); }));
  EXPECT_EQ(2, a.host->lockCount());

  EXPECT_FALSE(b.worker.call([&] { return zvWaitForMutex(m, 0); }));
  EXPECT_EQ(0, b.host->lockCount());
  EXPECT_TRUE(a.worker.call([&] { return zvReleaseMutex(m); }));
  EXPECT_EQ(1, a.host->lockCount());
  EXPECT_FALSE(b.worker.call([&] { return zvWaitForMutex(m, 0); }));
  EXPECT_EQ(0, b.host->lockCount());
  EXPECT_TRUE(a.worker.call([&] { return zvReleaseMutex(m); }));
  EXPECT_EQ(0, a.host->lockCount());

  EXPECT_TRUE(b.worker.call([&] { return zvWaitForMutex(m, 0); }));
  EXPECT_EQ(1, b.host->lockCount());
  EXPECT_FALSE(a.worker.call([&] { return zvWaitForMutex(m, 0); }));
  EXPECT_EQ(0, a.host->lockCount());
  EXPECT_TRUE(b.worker.call([&] { return zvReleaseMutex(m); }));
  EXPECT_EQ(0, b.host->lockCount());

  // Each host was only ever called by its own thread's waits and releases.
  EXPECT_EQ(a.host->lockCalls.load(), a.host->unlockCalls.load());
  EXPECT_EQ(b.host->lockCalls.load(), b.host->unlockCalls.load());
  EXPECT_EQ(3, a.host->lockCalls.load());
  EXPECT_EQ(3, b.host->lockCalls.load());
  EXPECT_TRUE(zvCloseMutex(m));
}

TEST(ThreadAware, BlockedWaiterCountsOnlyOnceItHasTheMutex) {
  ZvHandle m = zvCreateMutex();
  ASSERT_NE(nullptr, m);
  RegisteredWorker waiter;
  Worker owner;
  ASSERT_TRUE(owner.call([&] { return zvWaitForMutex(m, -1); }));

  auto waited = waiter.worker.callAsync([&] { return zvWaitForMutex(m, -1); });
  EXPECT_FALSE(isReady(waited, kStillBlocked));
  EXPECT_TRUE(owner.call([&] { return zvReleaseMutex(m); }));
  EXPECT_TRUE(waited.get());
  EXPECT_EQ(1, waiter.host->lockCount());
  EXPECT_TRUE(waiter.worker.call([&] { return zvReleaseMutex(m); }));
  EXPECT_EQ(0, waiter.host->lockCount());
  EXPECT_TRUE(zvCloseMutex(m));
}

TEST(ThreadAware, RegisteredThreadWaitsWhileAnotherHoldsItsOwnLock) {
  // As IThread::suspend and IThread::terminate do: another thread takes the
  // registered thread's own lock; the registered thread's next framework
  // wait blocks there, even on a free mutex with time-out 0.
  ZvHandle m = zvCreateMutex();
  ASSERT_NE(nullptr, m);
  RegisteredWorker target;

  ASSERT_TRUE(takeOwnLock(*target.host, -1));
  auto waited = target.worker.callAsync([&] { return zvWaitForMutex(m, 0); });
  const bool blocked = !isReady(waited, kStillBlocked);
  giveOwnLock(*target.host);
  EXPECT_TRUE(blocked);
  EXPECT_TRUE(waited.get());
  EXPECT_EQ(1, target.host->lockCount());
  EXPECT_TRUE(target.worker.call([&] { return zvReleaseMutex(m); }));
  EXPECT_EQ(0, target.host->lockCount());
  EXPECT_TRUE(zvCloseMutex(m));
}

TEST(ThreadAware, EventsAndSemaphoresNeverTouchTheRegisteredThread) {
  ZvHandle e = zvCreateEvent();
  ZvHandle s = zvCreateSemaphore(1, 2);
  ASSERT_NE(nullptr, e);
  ASSERT_NE(nullptr, s);
  RegisteredWorker target;

  // Hold the target's own lock meanwhile: an event or semaphore operation
  // that went near the IThread would block (or count) there.
  ASSERT_TRUE(takeOwnLock(*target.host, -1));
  const int locksBefore = target.host->lockCalls.load();
  const int unlocksBefore = target.host->unlockCalls.load();
  auto done = target.worker.callAsync([&] {
    int failures = 0;
    failures += !zvSignalEvent(e);
    failures += !zvWaitForEvent(e, -1);
    failures += zvWaitForEvent(e, 0);
    failures += zvWaitForEvent(e, 20);
    failures += !zvSignalEvent(e);
    failures += !zvWaitForEvent(e, 1000);
    failures += !zvWaitForSemaphore(s, 0);
    failures += zvWaitForSemaphore(s, 0);
    failures += zvWaitForSemaphore(s, 20);
    failures += zvIncrementSemaphore(s) != 0;
    failures += zvIncrementSemaphore(s) != 1;
    failures += zvIncrementSemaphore(s) != -1;
    failures += !zvWaitForSemaphore(s, -1);
    failures += !zvWaitForSemaphore(s, 1000);
    // Bad handles, too.
    failures += !zvWaitForEvent(nullptr, -1);
    failures += !zvWaitForSemaphore(nullptr, -1);
    failures += zvSignalEvent(nullptr);
    failures += zvIncrementSemaphore(nullptr) != -1;
    return failures;
  });
  const bool finished = zvtest::waitUntil([&] { return isReady(done); });
  giveOwnLock(*target.host);
  ASSERT_TRUE(finished) << "an event or semaphore operation waited for the registered thread's own lock";
  EXPECT_EQ(0, done.get());
  EXPECT_EQ(locksBefore, target.host->lockCalls.load());
  EXPECT_EQ(unlocksBefore, target.host->unlockCalls.load());
  EXPECT_EQ(0, target.host->lockCount());

  // Closing and creating do not touch it either.
  const int calls = target.host->lockCalls.load() + target.host->unlockCalls.load();
  EXPECT_TRUE(target.worker.call([&] {
    ZvHandle e2 = zvCreateEvent();
    ZvHandle s2 = zvCreateSemaphore(0, 1);
    return e2 && s2 && zvCloseEvent(e2) && zvCloseSemaphore(s2) && zvCloseEvent(e) && zvCloseSemaphore(s);
  }));
  EXPECT_EQ(calls, target.host->lockCalls.load() + target.host->unlockCalls.load());
}

TEST(ThreadAware, LockerCountsLikeAFrameworkLock) {
  std::unique_ptr<ILocker> locker(zvNewLocker());
  ASSERT_NE(nullptr, locker);
  CountingHost host;
  Registration registered(&host);
  Worker probe;

  EXPECT_TRUE(locker->lock(-1));
  EXPECT_EQ(1, host.lockCount());
  EXPECT_TRUE(locker->lock(0));
  EXPECT_EQ(2, host.lockCount());
  EXPECT_FALSE(ownLockIsFree(probe, host));
  locker->unlock();
  EXPECT_EQ(1, host.lockCount());
  locker->unlock();
  EXPECT_EQ(0, host.lockCount());
  EXPECT_TRUE(ownLockIsFree(probe, host));

  // A failed lock(0) against another owner leaves the count alone.
  ASSERT_TRUE(probe.call([&] { return locker->lock(-1); }));
  EXPECT_FALSE(locker->lock(0));
  EXPECT_FALSE(locker->lock(20));
  EXPECT_EQ(0, host.lockCount());
  EXPECT_TRUE(ownLockIsFree(probe, host));
  probe.call([&] { locker->unlock(); });
  EXPECT_EQ(host.lockCalls.load(), host.unlockCalls.load());
}

TEST(ThreadAware, AtomsTakeTheirMutexThreadAwareAndGiveItBack) {
  std::unique_ptr<ILongAtom> ids(zvNewIDGenerator());
  std::unique_ptr<IEnumAtom> status(zvNewAtomicStatus());
  ASSERT_NE(nullptr, ids);
  ASSERT_NE(nullptr, status);
  CountingHost host;
  Registration registered(&host);

  EXPECT_EQ(1, ids->next());
  EXPECT_EQ(0, host.lockCount());
  ids->reset();
  EXPECT_EQ(0, host.lockCount());
  status->set(5);
  EXPECT_EQ(0, host.lockCount());
  EXPECT_EQ(6, status->add(1));
  EXPECT_EQ(0, host.lockCount());
  EXPECT_EQ(6, status->get());
  EXPECT_EQ(0, host.lockCount());
  const int before = host.lockCalls.load();
  EXPECT_GT(zvNextUniqueID(), 0);
  EXPECT_EQ(0, host.lockCount());
  EXPECT_GT(host.lockCalls.load(), before);

  // Each operation went through the registered thread once and gave it back.
  EXPECT_GE(host.lockCalls.load(), 6);
  EXPECT_EQ(host.lockCalls.load(), host.unlockCalls.load());
}

TEST(ThreadAware, AfterReleaseThreadNothingIsCounted) {
  ZvHandle m = zvCreateMutex();
  ASSERT_NE(nullptr, m);
  CountingHost host;
  {
    Registration registered(&host);
    EXPECT_TRUE(zvWaitForMutex(m, -1));
    EXPECT_TRUE(zvReleaseMutex(m));
  }
  const int calls = host.lockCalls.load() + host.unlockCalls.load();
  EXPECT_EQ(2, calls);
  EXPECT_TRUE(zvWaitForMutex(m, -1));
  EXPECT_TRUE(zvReleaseMutex(m));
  EXPECT_EQ(calls, host.lockCalls.load() + host.unlockCalls.load());
  EXPECT_EQ(0, host.lockCount());
  EXPECT_TRUE(zvCloseMutex(m));
}

}  // namespace
