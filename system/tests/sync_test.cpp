// Mutexes, events and semaphores on threads that are not
// registered: recursion, time-outs, ownership, abandonment, auto-reset
// events, semaphore counts, and handles that name no object of the kind.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

#include <zvSystem/libinfo.h>
#include <zvSystem/sync.h>

#include "test_support.h"

namespace {

using zvtest::isReady;
using zvtest::Worker;

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;


// Milliseconds that `f` took.
template <class F>
long long elapsedMs(F f) {
  const auto start = Clock::now();
  f();
  return std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
}

// "At once": generous, so that sanitizer builds and loaded machines pass,
// yet far below any real blocking wait in these tests (-1 or seconds).
constexpr long long kAtOnceMs = 2000;
// How long a thread is given to show that it is (wrongly) not blocked.
constexpr milliseconds kStillBlocked(100);

ZvHandle madeUp(uint64_t value) { return reinterpret_cast<ZvHandle>(static_cast<uintptr_t>(value)); }

// Waits with 0, then 5000 ms, then without limit, as far as each passes:
// `wait(h, ms)` must give `expected` at once.
template <class Wait>
void expectWaitRefusedAtOnce(Wait wait, ZvHandle h, bool expected) {
  for (int ms : {0, 5000, -1}) {
    SCOPED_TRACE(testing::Message() << "time-out " << ms);
    bool result = !expected;
    EXPECT_LT(elapsedMs([&] { result = wait(h, ms); }), kAtOnceMs);
    EXPECT_EQ(expected, result);
    if (testing::Test::HasFailure()) return;
  }
}

// ---------------------------------------------------------------- mutexes

TEST(Mutex, CreateGivesDistinctHandles) {
  ZvHandle a = zvCreateMutex();
  ZvHandle b = zvCreateMutex();
  ASSERT_NE(nullptr, a);
  ASSERT_NE(nullptr, b);
  EXPECT_NE(a, b);
  EXPECT_TRUE(zvCloseMutex(a));
  EXPECT_TRUE(zvCloseMutex(b));
}

TEST(Mutex, UnregisteredWaitAndReleaseBehaveAsPlainCalls) {
  ZvHandle m = zvCreateMutex();
  ASSERT_NE(nullptr, m);
  EXPECT_TRUE(zvWaitForMutex(m, -1));
  EXPECT_TRUE(zvReleaseMutex(m));
  EXPECT_TRUE(zvWaitForMutex(m, 0));
  EXPECT_TRUE(zvReleaseMutex(m));
  EXPECT_TRUE(zvWaitForMutex(m, 50));
  EXPECT_TRUE(zvReleaseMutex(m));
  EXPECT_TRUE(zvCloseMutex(m));
}

TEST(Mutex, NotOwnedWhenCreated) {
  ZvHandle m = zvCreateMutex();
  ASSERT_NE(nullptr, m);
  Worker other;
  EXPECT_TRUE(other.call([&] { return zvWaitForMutex(m, 0); }));
  EXPECT_TRUE(other.call([&] { return zvReleaseMutex(m); }));
  EXPECT_TRUE(zvCloseMutex(m));
}

TEST(Mutex, RecursionNeedsOneReleasePerWait) {
  ZvHandle m = zvCreateMutex();
  ASSERT_NE(nullptr, m);
  Worker other;

  // The owner waits twice; both succeed at once.
  EXPECT_LT(elapsedMs([&] {
              EXPECT_TRUE(zvWaitForMutex(m, -1));
              EXPECT_TRUE(zvWaitForMutex(m, 0));
            }),
            kAtOnceMs);
  EXPECT_FALSE(other.call([&] { return zvWaitForMutex(m, 0); }));

  // One release leaves it owned.
  EXPECT_TRUE(zvReleaseMutex(m));
  EXPECT_FALSE(other.call([&] { return zvWaitForMutex(m, 0); }));

  // The second frees it.
  EXPECT_TRUE(zvReleaseMutex(m));
  EXPECT_TRUE(other.call([&] { return zvWaitForMutex(m, 0); }));

  // Now the other thread owns it; a third release by the former owner fails.
  EXPECT_FALSE(zvReleaseMutex(m));
  EXPECT_FALSE(zvWaitForMutex(m, 0));
  EXPECT_TRUE(other.call([&] { return zvReleaseMutex(m); }));
  EXPECT_TRUE(zvWaitForMutex(m, 0));
  EXPECT_TRUE(zvReleaseMutex(m));
  EXPECT_TRUE(zvCloseMutex(m));
}

TEST(Mutex, RecursionCountsAcrossTwoThreads) {
  ZvHandle m = zvCreateMutex();
  ASSERT_NE(nullptr, m);
  Worker a;
  Worker b;

  constexpr int kDepth = 5;
  for (int i = 0; i < kDepth; ++i) EXPECT_TRUE(a.call([&] { return zvWaitForMutex(m, 0); }));
  for (int i = 0; i < kDepth; ++i) {
    EXPECT_FALSE(b.call([&] { return zvWaitForMutex(m, 0); })) << "after " << i << " releases";
    EXPECT_TRUE(a.call([&] { return zvReleaseMutex(m); }));
  }
  // a released as often as it waited: free for b, and a holds nothing more.
  EXPECT_FALSE(a.call([&] { return zvReleaseMutex(m); }));
  EXPECT_TRUE(b.call([&] { return zvWaitForMutex(m, 0); }));
  EXPECT_TRUE(b.call([&] { return zvWaitForMutex(m, -1); }));
  EXPECT_FALSE(a.call([&] { return zvWaitForMutex(m, 0); }));
  EXPECT_TRUE(b.call([&] { return zvReleaseMutex(m); }));
  EXPECT_FALSE(a.call([&] { return zvWaitForMutex(m, 0); }));
  EXPECT_TRUE(b.call([&] { return zvReleaseMutex(m); }));
  EXPECT_TRUE(a.call([&] { return zvWaitForMutex(m, 0); }));
  EXPECT_TRUE(a.call([&] { return zvReleaseMutex(m); }));
  EXPECT_TRUE(zvCloseMutex(m));
}

TEST(Mutex, ZeroTimeOutAgainstAnotherOwnerFailsAtOnce) {
  ZvHandle m = zvCreateMutex();
  ASSERT_NE(nullptr, m);
  Worker owner;
  ASSERT_TRUE(owner.call([&] { return zvWaitForMutex(m, -1); }));

  bool result = true;
  EXPECT_LT(elapsedMs([&] { result = zvWaitForMutex(m, 0); }), kAtOnceMs);
  EXPECT_FALSE(result);
  // The failed wait took nothing: the owner still owns it, once.
  EXPECT_FALSE(zvReleaseMutex(m));
  EXPECT_TRUE(owner.call([&] { return zvReleaseMutex(m); }));
  EXPECT_FALSE(owner.call([&] { return zvReleaseMutex(m); }));
  EXPECT_TRUE(zvWaitForMutex(m, 0));
  EXPECT_TRUE(zvReleaseMutex(m));
  EXPECT_TRUE(zvCloseMutex(m));
}

TEST(Mutex, TimedWaitAgainstAnotherOwnerTimesOut) {
  ZvHandle m = zvCreateMutex();
  ASSERT_NE(nullptr, m);
  Worker owner;
  ASSERT_TRUE(owner.call([&] { return zvWaitForMutex(m, -1); }));

  bool result = true;
  const long long took = elapsedMs([&] { result = zvWaitForMutex(m, 80); });
  EXPECT_FALSE(result);
  EXPECT_GE(took, 75);
  EXPECT_TRUE(owner.call([&] { return zvReleaseMutex(m); }));
  EXPECT_TRUE(zvCloseMutex(m));
}

TEST(Mutex, WaiterGetsTheMutexWhenTheOwnerReleases) {
  ZvHandle m = zvCreateMutex();
  ASSERT_NE(nullptr, m);
  Worker waiter;
  ASSERT_TRUE(zvWaitForMutex(m, -1));

  auto unlimited = waiter.callAsync([&] { return zvWaitForMutex(m, -1); });
  EXPECT_FALSE(isReady(unlimited, kStillBlocked));
  EXPECT_TRUE(zvReleaseMutex(m));
  EXPECT_TRUE(unlimited.get());
  EXPECT_FALSE(zvWaitForMutex(m, 0));
  EXPECT_TRUE(waiter.call([&] { return zvReleaseMutex(m); }));

  // A timed wait is also satisfied by a release within its limit.
  ASSERT_TRUE(zvWaitForMutex(m, -1));
  auto timed = waiter.callAsync([&] { return zvWaitForMutex(m, 30000); });
  EXPECT_FALSE(isReady(timed, kStillBlocked));
  EXPECT_TRUE(zvReleaseMutex(m));
  EXPECT_TRUE(timed.get());
  EXPECT_TRUE(waiter.call([&] { return zvReleaseMutex(m); }));
  EXPECT_TRUE(zvCloseMutex(m));
}

TEST(Mutex, ReleaseByNonOwnerFails) {
  ZvHandle m = zvCreateMutex();
  ASSERT_NE(nullptr, m);
  // Never owned by anybody.
  EXPECT_FALSE(zvReleaseMutex(m));

  Worker owner;
  ASSERT_TRUE(owner.call([&] { return zvWaitForMutex(m, -1); }));
  EXPECT_FALSE(zvReleaseMutex(m));
  // The owner is unaffected by the refused release.
  EXPECT_FALSE(zvWaitForMutex(m, 0));
  EXPECT_TRUE(owner.call([&] { return zvReleaseMutex(m); }));
  // Released as often as taken: a further release by the old owner fails.
  EXPECT_FALSE(owner.call([&] { return zvReleaseMutex(m); }));
  EXPECT_TRUE(zvCloseMutex(m));
}

TEST(Mutex, MutualExclusionUnderContention) {
  ZvHandle m = zvCreateMutex();
  ASSERT_NE(nullptr, m);
  constexpr int kThreads = 4;
  constexpr int kRounds = 2000;
  long long counter = 0;  // guarded by m only
  std::atomic<int> insideAtOnce{0};
  std::atomic<bool> overlap{false};
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        if (!zvWaitForMutex(m, -1)) {
          ++failures;
          continue;
        }
        if (insideAtOnce.fetch_add(1) != 0) overlap = true;
        ++counter;
        insideAtOnce.fetch_sub(1);
        if (!zvReleaseMutex(m)) ++failures;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(0, failures.load());
  EXPECT_FALSE(overlap.load());
  EXPECT_EQ(static_cast<long long>(kThreads) * kRounds, counter);
  EXPECT_TRUE(zvCloseMutex(m));
}

// ------------------------------------------------------------ abandonment

TEST(Mutex, AbandonedMutexGoesToTheNextWaiterWithFalse) {
  ZvHandle m = zvCreateMutex();
  ASSERT_NE(nullptr, m);
  {
    Worker owner;
    ASSERT_TRUE(owner.call([&] { return zvWaitForMutex(m, -1); }));
  }  // the owner's thread ends holding the mutex

  EXPECT_FALSE(zvWaitForMutex(m, -1));  // abandonment is reported ...
  Worker other;
  EXPECT_FALSE(other.call([&] { return zvWaitForMutex(m, 0); }));  // ... yet the caller owns it
  EXPECT_FALSE(other.call([&] { return zvReleaseMutex(m); }));

  // The new owner uses it normally: it may take it again and releases it.
  EXPECT_TRUE(zvWaitForMutex(m, 0));
  EXPECT_TRUE(zvReleaseMutex(m));
  EXPECT_FALSE(other.call([&] { return zvWaitForMutex(m, 0); }));
  EXPECT_TRUE(zvReleaseMutex(m));
  EXPECT_TRUE(other.call([&] { return zvWaitForMutex(m, 0); }));
  EXPECT_TRUE(other.call([&] { return zvReleaseMutex(m); }));

  // Abandonment is reported once: later waits succeed.
  EXPECT_TRUE(zvWaitForMutex(m, 0));
  EXPECT_TRUE(zvReleaseMutex(m));
  EXPECT_TRUE(zvCloseMutex(m));
}

TEST(Mutex, AbandonedWithZeroTimeOutAlsoHandsOverOwnership) {
  ZvHandle m = zvCreateMutex();
  ASSERT_NE(nullptr, m);
  {
    Worker owner;
    ASSERT_TRUE(owner.call([&] { return zvWaitForMutex(m, -1); }));
  }
  EXPECT_FALSE(zvWaitForMutex(m, 0));
  Worker other;
  EXPECT_FALSE(other.call([&] { return zvWaitForMutex(m, 0); }));
  EXPECT_TRUE(zvReleaseMutex(m));
  EXPECT_TRUE(other.call([&] { return zvWaitForMutex(m, 0); }));
  EXPECT_TRUE(other.call([&] { return zvReleaseMutex(m); }));
  EXPECT_TRUE(zvCloseMutex(m));
}

TEST(Mutex, AbandonedWhileHeldRecursivelyNeedsOneRelease) {
  ZvHandle m = zvCreateMutex();
  ASSERT_NE(nullptr, m);
  {
    Worker owner;
    ASSERT_TRUE(owner.call([&] { return zvWaitForMutex(m, -1); }));
    ASSERT_TRUE(owner.call([&] { return zvWaitForMutex(m, -1); }));
    ASSERT_TRUE(owner.call([&] { return zvWaitForMutex(m, -1); }));
  }
  // The new owner holds it once, as with the original platform.
  EXPECT_FALSE(zvWaitForMutex(m, -1));
  EXPECT_TRUE(zvReleaseMutex(m));
  Worker other;
  EXPECT_TRUE(other.call([&] { return zvWaitForMutex(m, 0); }));
  EXPECT_TRUE(other.call([&] { return zvReleaseMutex(m); }));
  EXPECT_TRUE(zvCloseMutex(m));
}

TEST(Mutex, BlockedWaiterLearnsOfAbandonment) {
  ZvHandle m = zvCreateMutex();
  ASSERT_NE(nullptr, m);
  Worker waiter;
  std::future<bool> waited;
  {
    Worker owner;
    ASSERT_TRUE(owner.call([&] { return zvWaitForMutex(m, -1); }));
    waited = waiter.callAsync([&] { return zvWaitForMutex(m, -1); });
    EXPECT_FALSE(isReady(waited, kStillBlocked));
  }  // the owner ends while the waiter blocks
  EXPECT_FALSE(waited.get());
  // The waiter owns it now.
  EXPECT_FALSE(zvWaitForMutex(m, 0));
  EXPECT_TRUE(waiter.call([&] { return zvReleaseMutex(m); }));
  EXPECT_TRUE(zvWaitForMutex(m, 0));
  EXPECT_TRUE(zvReleaseMutex(m));
  EXPECT_TRUE(zvCloseMutex(m));
}

TEST(Mutex, ReleasedBeforeTheThreadEndsIsNotAbandoned) {
  ZvHandle m = zvCreateMutex();
  ASSERT_NE(nullptr, m);
  {
    Worker owner;
    ASSERT_TRUE(owner.call([&] { return zvWaitForMutex(m, -1); }));
    ASSERT_TRUE(owner.call([&] { return zvReleaseMutex(m); }));
  }
  EXPECT_TRUE(zvWaitForMutex(m, 0));
  EXPECT_TRUE(zvReleaseMutex(m));
  EXPECT_TRUE(zvCloseMutex(m));
}

// ----------------------------------------------------------------- events

TEST(Event, NotSignalledWhenCreated) {
  ZvHandle e = zvCreateEvent();
  ASSERT_NE(nullptr, e);
  EXPECT_FALSE(zvWaitForEvent(e, 0));
  EXPECT_TRUE(zvCloseEvent(e));
}

TEST(Event, SignalWithoutWaiterStaysSetUntilOneWaitTakesIt) {
  ZvHandle e = zvCreateEvent();
  ASSERT_NE(nullptr, e);
  EXPECT_TRUE(zvSignalEvent(e));
  EXPECT_TRUE(zvWaitForEvent(e, 0));
  EXPECT_FALSE(zvWaitForEvent(e, 0));

  // Signals do not add up: two signals release one wait.
  EXPECT_TRUE(zvSignalEvent(e));
  EXPECT_TRUE(zvSignalEvent(e));
  EXPECT_TRUE(zvWaitForEvent(e, 0));
  EXPECT_FALSE(zvWaitForEvent(e, 0));

  // A set event is taken by a wait with a limit or without one, too.
  EXPECT_TRUE(zvSignalEvent(e));
  EXPECT_TRUE(zvWaitForEvent(e, -1));
  EXPECT_TRUE(zvSignalEvent(e));
  EXPECT_TRUE(zvWaitForEvent(e, 1000));
  EXPECT_FALSE(zvWaitForEvent(e, 0));
  EXPECT_TRUE(zvCloseEvent(e));
}

TEST(Event, SignalledOnOneThreadTakenOnAnother) {
  ZvHandle e = zvCreateEvent();
  ASSERT_NE(nullptr, e);
  Worker other;
  EXPECT_TRUE(other.call([&] { return zvSignalEvent(e); }));
  EXPECT_TRUE(zvWaitForEvent(e, 0));
  EXPECT_FALSE(other.call([&] { return zvWaitForEvent(e, 0); }));
  EXPECT_TRUE(zvCloseEvent(e));
}

TEST(Event, WaitingThreadIsReleasedBySignal) {
  ZvHandle e = zvCreateEvent();
  ASSERT_NE(nullptr, e);
  Worker waiter;
  auto waited = waiter.callAsync([&] { return zvWaitForEvent(e, -1); });
  EXPECT_FALSE(isReady(waited, kStillBlocked));
  EXPECT_TRUE(zvSignalEvent(e));
  EXPECT_TRUE(waited.get());
  // The release reset the event.
  EXPECT_FALSE(zvWaitForEvent(e, 0));

  // The same with a wait that has a (long) limit.
  auto timed = waiter.callAsync([&] { return zvWaitForEvent(e, 30000); });
  EXPECT_FALSE(isReady(timed, kStillBlocked));
  EXPECT_TRUE(zvSignalEvent(e));
  EXPECT_TRUE(timed.get());
  EXPECT_FALSE(zvWaitForEvent(e, 0));
  EXPECT_TRUE(zvCloseEvent(e));
}

TEST(Event, OneSignalReleasesOneOfTwoWaiters) {
  ZvHandle e = zvCreateEvent();
  ASSERT_NE(nullptr, e);
  Worker first;
  Worker second;
  auto a = first.callAsync([&] { return zvWaitForEvent(e, -1); });
  auto b = second.callAsync([&] { return zvWaitForEvent(e, -1); });
  EXPECT_FALSE(isReady(a, kStillBlocked));
  EXPECT_FALSE(isReady(b));

  EXPECT_TRUE(zvSignalEvent(e));
  EXPECT_TRUE(zvtest::waitUntil([&] { return isReady(a) || isReady(b); }));
  // Exactly one was released; the other keeps waiting.
  std::this_thread::sleep_for(kStillBlocked);
  EXPECT_NE(isReady(a), isReady(b));
  EXPECT_FALSE(zvWaitForEvent(e, 0));

  EXPECT_TRUE(zvSignalEvent(e));
  EXPECT_TRUE(a.get());
  EXPECT_TRUE(b.get());
  EXPECT_FALSE(zvWaitForEvent(e, 0));
  EXPECT_TRUE(zvCloseEvent(e));
}

TEST(Event, TimedWaitTimesOut) {
  ZvHandle e = zvCreateEvent();
  ASSERT_NE(nullptr, e);
  bool result = true;
  const long long took = elapsedMs([&] { result = zvWaitForEvent(e, 80); });
  EXPECT_FALSE(result);
  EXPECT_GE(took, 75);
  EXPECT_LT(took, 80 + kAtOnceMs);

  bool immediate = true;
  EXPECT_LT(elapsedMs([&] { immediate = zvWaitForEvent(e, 0); }), kAtOnceMs);
  EXPECT_FALSE(immediate);
  EXPECT_TRUE(zvCloseEvent(e));
}

TEST(Event, ClosedEventIsRefused) {
  ZvHandle e = zvCreateEvent();
  ASSERT_NE(nullptr, e);
  EXPECT_TRUE(zvCloseEvent(e));
  EXPECT_FALSE(zvCloseEvent(e));
  EXPECT_FALSE(zvSignalEvent(e));
  // A failed wait is not a time-out: true, at once, even without a limit.
  expectWaitRefusedAtOnce(zvWaitForEvent, e, true);
}

// ------------------------------------------------------------- semaphores

TEST(Semaphore, AtItsMaximum) {
  ZvHandle s = zvCreateSemaphore(1, 1);
  ASSERT_NE(nullptr, s);
  EXPECT_TRUE(zvWaitForSemaphore(s, 0));
  EXPECT_FALSE(zvWaitForSemaphore(s, 0));
  EXPECT_EQ(0, zvIncrementSemaphore(s));
  // At the maximum: refused, and the count stays 1.
  EXPECT_EQ(-1, zvIncrementSemaphore(s));
  EXPECT_EQ(-1, zvIncrementSemaphore(s));
  EXPECT_TRUE(zvWaitForSemaphore(s, 0));
  EXPECT_FALSE(zvWaitForSemaphore(s, 0));
  EXPECT_EQ(0, zvIncrementSemaphore(s));
  EXPECT_TRUE(zvCloseSemaphore(s));
}

TEST(Semaphore, IncrementReturnsThePreviousCount) {
  ZvHandle s = zvCreateSemaphore(0, 3);
  ASSERT_NE(nullptr, s);
  EXPECT_FALSE(zvWaitForSemaphore(s, 0));
  EXPECT_EQ(0, zvIncrementSemaphore(s));
  EXPECT_EQ(1, zvIncrementSemaphore(s));
  EXPECT_EQ(2, zvIncrementSemaphore(s));
  EXPECT_EQ(-1, zvIncrementSemaphore(s));
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(zvWaitForSemaphore(s, 0)) << i;
  EXPECT_FALSE(zvWaitForSemaphore(s, 0));
  EXPECT_EQ(0, zvIncrementSemaphore(s));
  EXPECT_TRUE(zvWaitForSemaphore(s, -1));
  EXPECT_TRUE(zvCloseSemaphore(s));
}

TEST(Semaphore, InitialCountIsAvailable) {
  ZvHandle s = zvCreateSemaphore(2, 5);
  ASSERT_NE(nullptr, s);
  EXPECT_EQ(2, zvIncrementSemaphore(s));
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(zvWaitForSemaphore(s, 0)) << i;
  EXPECT_FALSE(zvWaitForSemaphore(s, 0));
  EXPECT_TRUE(zvCloseSemaphore(s));

  ZvHandle large = zvCreateSemaphore(INT_MAX, INT_MAX);
  ASSERT_NE(nullptr, large);
  EXPECT_EQ(-1, zvIncrementSemaphore(large));
  EXPECT_TRUE(zvWaitForSemaphore(large, 0));
  EXPECT_EQ(INT_MAX - 1, zvIncrementSemaphore(large));
  EXPECT_TRUE(zvCloseSemaphore(large));
}

TEST(Semaphore, RefusedCountsGiveNull) {
  EXPECT_EQ(nullptr, zvCreateSemaphore(-1, 1));
  EXPECT_EQ(nullptr, zvCreateSemaphore(0, 0));
  EXPECT_EQ(nullptr, zvCreateSemaphore(1, 0));
  EXPECT_EQ(nullptr, zvCreateSemaphore(2, 1));
  EXPECT_EQ(nullptr, zvCreateSemaphore(0, -1));
  EXPECT_EQ(nullptr, zvCreateSemaphore(INT_MIN, INT_MAX));
  EXPECT_EQ(nullptr, zvCreateSemaphore(INT_MAX, INT_MIN));

  ZvHandle edge = zvCreateSemaphore(0, 1);
  ASSERT_NE(nullptr, edge);
  EXPECT_TRUE(zvCloseSemaphore(edge));
}

TEST(Semaphore, WaitingThreadIsReleasedByIncrement) {
  ZvHandle s = zvCreateSemaphore(0, 2);
  ASSERT_NE(nullptr, s);
  Worker waiter;
  auto waited = waiter.callAsync([&] { return zvWaitForSemaphore(s, -1); });
  EXPECT_FALSE(isReady(waited, kStillBlocked));
  EXPECT_EQ(0, zvIncrementSemaphore(s));
  EXPECT_TRUE(waited.get());
  // The waiter took the unit.
  EXPECT_FALSE(zvWaitForSemaphore(s, 0));

  auto timed = waiter.callAsync([&] { return zvWaitForSemaphore(s, 30000); });
  EXPECT_FALSE(isReady(timed, kStillBlocked));
  EXPECT_EQ(0, zvIncrementSemaphore(s));
  EXPECT_TRUE(timed.get());
  EXPECT_FALSE(zvWaitForSemaphore(s, 0));
  EXPECT_TRUE(zvCloseSemaphore(s));
}

TEST(Semaphore, EachUnitReleasesOneWaiter) {
  ZvHandle s = zvCreateSemaphore(0, 5);
  ASSERT_NE(nullptr, s);
  Worker first;
  Worker second;
  auto a = first.callAsync([&] { return zvWaitForSemaphore(s, -1); });
  auto b = second.callAsync([&] { return zvWaitForSemaphore(s, -1); });
  EXPECT_FALSE(isReady(a, kStillBlocked));
  EXPECT_FALSE(isReady(b));
  EXPECT_EQ(0, zvIncrementSemaphore(s));
  EXPECT_TRUE(zvtest::waitUntil([&] { return isReady(a) || isReady(b); }));
  std::this_thread::sleep_for(kStillBlocked);
  EXPECT_NE(isReady(a), isReady(b));
  EXPECT_EQ(0, zvIncrementSemaphore(s));
  EXPECT_TRUE(a.get());
  EXPECT_TRUE(b.get());
  EXPECT_FALSE(zvWaitForSemaphore(s, 0));
  EXPECT_TRUE(zvCloseSemaphore(s));
}

TEST(Semaphore, TimedWaitTimesOut) {
  ZvHandle s = zvCreateSemaphore(0, 1);
  ASSERT_NE(nullptr, s);
  bool result = true;
  const long long took = elapsedMs([&] { result = zvWaitForSemaphore(s, 80); });
  EXPECT_FALSE(result);
  EXPECT_GE(took, 75);
  EXPECT_LT(took, 80 + kAtOnceMs);
  EXPECT_TRUE(zvCloseSemaphore(s));
}

TEST(Semaphore, ClosedSemaphoreIsRefused) {
  ZvHandle s = zvCreateSemaphore(0, 1);
  ASSERT_NE(nullptr, s);
  EXPECT_TRUE(zvCloseSemaphore(s));
  EXPECT_FALSE(zvCloseSemaphore(s));
  EXPECT_EQ(-1, zvIncrementSemaphore(s));
  expectWaitRefusedAtOnce(zvWaitForSemaphore, s, true);
}

// ------------------------------------------------------------ bad handles

// Every function given `h`, which names no live object of any kind: the
// documented failure results, at once. Tests without waiting come first, then
// waits with a long limit, then waits without a limit, each only when the
// previous passed, so that a handle wrongly taken for a live object fails
// the test rather than hanging it.
void expectRefusedEverywhere(ZvHandle h) {
  EXPECT_LT(elapsedMs([&] {
              EXPECT_FALSE(zvWaitForMutex(h, 0));
              EXPECT_FALSE(zvReleaseMutex(h));
              EXPECT_FALSE(zvCloseMutex(h));
              EXPECT_TRUE(zvWaitForEvent(h, 0));
              EXPECT_FALSE(zvSignalEvent(h));
              EXPECT_FALSE(zvCloseEvent(h));
              EXPECT_TRUE(zvWaitForSemaphore(h, 0));
              EXPECT_EQ(-1, zvIncrementSemaphore(h));
              EXPECT_FALSE(zvCloseSemaphore(h));
            }),
            kAtOnceMs);
  if (testing::Test::HasFailure()) return;
  EXPECT_LT(elapsedMs([&] {
              EXPECT_FALSE(zvWaitForMutex(h, 5000));
              EXPECT_TRUE(zvWaitForEvent(h, 5000));
              EXPECT_TRUE(zvWaitForSemaphore(h, 5000));
            }),
            kAtOnceMs);
  if (testing::Test::HasFailure()) return;
  EXPECT_LT(elapsedMs([&] {
              EXPECT_FALSE(zvWaitForMutex(h, -1));
              EXPECT_TRUE(zvWaitForEvent(h, -1));
              EXPECT_TRUE(zvWaitForSemaphore(h, -1));
            }),
            kAtOnceMs);
}

TEST(BadHandle, NullHandle) { expectRefusedEverywhere(nullptr); }

TEST(BadHandle, ClosedHandlesOfEachKind) {
  ZvHandle m = zvCreateMutex();
  ZvHandle e = zvCreateEvent();
  ZvHandle s = zvCreateSemaphore(1, 1);
  ASSERT_NE(nullptr, m);
  ASSERT_NE(nullptr, e);
  ASSERT_NE(nullptr, s);
  ASSERT_TRUE(zvCloseMutex(m));
  ASSERT_TRUE(zvCloseEvent(e));
  ASSERT_TRUE(zvCloseSemaphore(s));
  {
    SCOPED_TRACE("closed mutex");
    expectRefusedEverywhere(m);
  }
  {
    SCOPED_TRACE("closed event");
    expectRefusedEverywhere(e);
  }
  {
    SCOPED_TRACE("closed semaphore");
    expectRefusedEverywhere(s);
  }
}

TEST(BadHandle, ClosedHandleStaysRefusedWhenItsPlaceIsReused) {
  // Make and close many objects so that later ones reuse the places of the
  // closed ones; every old handle stays refused, every new one works.
  std::vector<ZvHandle> closed;
  for (int i = 0; i < 64; ++i) {
    ZvHandle m = zvCreateMutex();
    ASSERT_NE(nullptr, m);
    ASSERT_TRUE(zvCloseMutex(m));
    closed.push_back(m);
  }
  std::vector<ZvHandle> live;
  for (int i = 0; i < 64; ++i) {
    ZvHandle m = zvCreateMutex();
    ASSERT_NE(nullptr, m);
    live.push_back(m);
    for (ZvHandle old : closed) ASSERT_NE(old, m);
  }
  for (ZvHandle old : closed) {
    EXPECT_FALSE(zvWaitForMutex(old, -1));
    EXPECT_FALSE(zvReleaseMutex(old));
    EXPECT_FALSE(zvCloseMutex(old));
  }
  for (ZvHandle m : live) {
    EXPECT_TRUE(zvWaitForMutex(m, 0));
    EXPECT_TRUE(zvReleaseMutex(m));
    EXPECT_TRUE(zvCloseMutex(m));
  }

  // An event made in the place of a closed mutex does not answer to the
  // mutex's handle either.
  ZvHandle m = zvCreateMutex();
  ASSERT_NE(nullptr, m);
  ASSERT_TRUE(zvCloseMutex(m));
  ZvHandle e = zvCreateEvent();
  ASSERT_NE(nullptr, e);
  EXPECT_NE(m, e);
  EXPECT_FALSE(zvCloseEvent(m));
  EXPECT_FALSE(zvSignalEvent(m));
  EXPECT_FALSE(zvWaitForEvent(e, 0));  // not signalled through the old handle
  EXPECT_TRUE(zvCloseEvent(e));
}

// A thread that used a mutex keeps it at hand; a close by another thread
// still refuses the handle on that thread, and so does a new mutex made in
// the closed one's place.
TEST(BadHandle, HandleClosedByAnotherThreadIsRefusedWhereItWasUsed) {
  zvtest::Worker user;
  ZvHandle first = zvCreateMutex();
  ASSERT_TRUE(user.call([&] { return zvWaitForMutex(first, -1) && zvReleaseMutex(first); }));
  ASSERT_TRUE(zvCloseMutex(first));
  EXPECT_FALSE(user.call([&] { return zvWaitForMutex(first, 0); }));
  EXPECT_FALSE(user.call([&] { return zvReleaseMutex(first); }));

  // Places are reused; none of the new mutexes answers to the old handle,
  // and each works on the thread that had the old one at hand.
  std::vector<ZvHandle> made;
  for (int i = 0; i < 16; ++i) made.push_back(zvCreateMutex());
  EXPECT_FALSE(user.call([&] { return zvWaitForMutex(first, 0); }));
  for (ZvHandle m : made) {
    EXPECT_TRUE(user.call([&] { return zvWaitForMutex(m, 0) && zvReleaseMutex(m); }));
    EXPECT_TRUE(zvCloseMutex(m));
    EXPECT_FALSE(user.call([&] { return zvWaitForMutex(m, 0); }));
  }
}

TEST(BadHandle, MadeUpValues) {
  // Values that no create returned: small integers, all bits set, values
  // shaped like real handles with an unlikely generation, an index far past
  // the table, and real addresses of this process.
  int onStack = 0;
  auto onHeap = std::make_unique<int>(0);
  const ZvHandle values[] = {
      madeUp(1),
      madeUp(0x7f),
      madeUp(0xffffffffu),
      madeUp(UINT64_MAX),
      madeUp(UINT64_MAX - 1),
      madeUp(0xdeadbeef00000001ull),
      madeUp(0xfffffff000000000ull),
      madeUp(0x00000001ffffffffull),
      madeUp(0x0000000100ffffffull),
      madeUp(0x8000000000000000ull),
      reinterpret_cast<ZvHandle>(&onStack),
      reinterpret_cast<ZvHandle>(onHeap.get()),
      reinterpret_cast<ZvHandle>(&expectRefusedEverywhere),
  };
  for (ZvHandle h : values) {
    SCOPED_TRACE(testing::Message() << "handle " << h);
    expectRefusedEverywhere(h);
  }
}

TEST(BadHandle, ForgedGenerationOfALiveHandle) {
  ZvHandle m = zvCreateMutex();
  ASSERT_NE(nullptr, m);
  const uintptr_t value = reinterpret_cast<uintptr_t>(m);
  // Same place, other generations: not this mutex.
  for (uintptr_t flip : {uintptr_t(1) << 32, uintptr_t(1) << 33, uintptr_t(1) << 63}) {
    ZvHandle forged = reinterpret_cast<ZvHandle>(value ^ flip);
    SCOPED_TRACE(testing::Message() << "forged " << forged);
    EXPECT_FALSE(zvWaitForMutex(forged, -1));
    EXPECT_FALSE(zvReleaseMutex(forged));
    EXPECT_FALSE(zvCloseMutex(forged));
  }
  // The real one was not touched.
  Worker other;
  EXPECT_TRUE(other.call([&] { return zvWaitForMutex(m, 0); }));
  EXPECT_TRUE(other.call([&] { return zvReleaseMutex(m); }));
  EXPECT_TRUE(zvCloseMutex(m));
}

TEST(BadHandle, MutexHandleRefusedByEventAndSemaphoreFunctions) {
  ZvHandle m = zvCreateMutex();
  ASSERT_NE(nullptr, m);
  expectWaitRefusedAtOnce(zvWaitForEvent, m, true);
  expectWaitRefusedAtOnce(zvWaitForSemaphore, m, true);
  EXPECT_FALSE(zvSignalEvent(m));
  EXPECT_EQ(-1, zvIncrementSemaphore(m));
  EXPECT_FALSE(zvCloseEvent(m));
  EXPECT_FALSE(zvCloseSemaphore(m));
  // Still a working, unowned mutex.
  Worker other;
  EXPECT_TRUE(other.call([&] { return zvWaitForMutex(m, 0); }));
  EXPECT_FALSE(zvWaitForMutex(m, 0));
  EXPECT_TRUE(other.call([&] { return zvReleaseMutex(m); }));
  EXPECT_TRUE(zvCloseMutex(m));
}

TEST(BadHandle, EventHandleRefusedByMutexAndSemaphoreFunctions) {
  ZvHandle e = zvCreateEvent();
  ASSERT_NE(nullptr, e);
  ASSERT_TRUE(zvSignalEvent(e));
  expectWaitRefusedAtOnce(zvWaitForMutex, e, false);
  expectWaitRefusedAtOnce(zvWaitForSemaphore, e, true);
  EXPECT_FALSE(zvReleaseMutex(e));
  EXPECT_EQ(-1, zvIncrementSemaphore(e));
  EXPECT_FALSE(zvCloseMutex(e));
  EXPECT_FALSE(zvCloseSemaphore(e));
  // Still a working event, still set: none of the above took the signal.
  EXPECT_TRUE(zvWaitForEvent(e, 0));
  EXPECT_FALSE(zvWaitForEvent(e, 0));
  EXPECT_TRUE(zvCloseEvent(e));
}

TEST(BadHandle, SemaphoreHandleRefusedByMutexAndEventFunctions) {
  ZvHandle s = zvCreateSemaphore(1, 2);
  ASSERT_NE(nullptr, s);
  expectWaitRefusedAtOnce(zvWaitForMutex, s, false);
  expectWaitRefusedAtOnce(zvWaitForEvent, s, true);
  EXPECT_FALSE(zvReleaseMutex(s));
  EXPECT_FALSE(zvSignalEvent(s));
  EXPECT_FALSE(zvCloseMutex(s));
  EXPECT_FALSE(zvCloseEvent(s));
  // Count unchanged: still 1 of 2.
  EXPECT_EQ(1, zvIncrementSemaphore(s));
  EXPECT_TRUE(zvWaitForSemaphore(s, 0));
  EXPECT_TRUE(zvWaitForSemaphore(s, 0));
  EXPECT_FALSE(zvWaitForSemaphore(s, 0));
  EXPECT_TRUE(zvCloseSemaphore(s));
}

TEST(BadHandle, CloseSucceedsOnceForEachKind) {
  ZvHandle m = zvCreateMutex();
  ZvHandle e = zvCreateEvent();
  ZvHandle s = zvCreateSemaphore(0, 1);
  ASSERT_NE(nullptr, m);
  ASSERT_NE(nullptr, e);
  ASSERT_NE(nullptr, s);
  EXPECT_TRUE(zvCloseMutex(m));
  EXPECT_FALSE(zvCloseMutex(m));
  EXPECT_TRUE(zvCloseEvent(e));
  EXPECT_FALSE(zvCloseEvent(e));
  EXPECT_TRUE(zvCloseSemaphore(s));
  EXPECT_FALSE(zvCloseSemaphore(s));
}

// ------------------------------------------------------ process, sleeping

TEST(Process, SleepZeroReturns) {
  EXPECT_LT(elapsedMs([] { zvSleep(0); }), kAtOnceMs);
}

TEST(Process, SleepLastsAtLeastItsTime) {
  const long long took = elapsedMs([] { zvSleep(60); });
  EXPECT_GE(took, 55);
  EXPECT_LT(took, 60 + kAtOnceMs);
}

TEST(Process, CurrentProcessIdIsGetpid) {
  EXPECT_EQ(static_cast<int>(getpid()), zvGetCurrentProcessId());
  Worker other;
  EXPECT_EQ(static_cast<int>(getpid()), other.call([] { return zvGetCurrentProcessId(); }));
}

TEST(LibraryInfo, BuildIdAndVersionOfZvSystem) {
  ASSERT_NE(nullptr, zvBuildId());
  ASSERT_NE(nullptr, zvLibVersion());
  EXPECT_STREQ("6a9148e1", zvBuildId());
  EXPECT_STREQ("3.00.0", zvLibVersion());
  // Constants: the same storage on every call.
  EXPECT_EQ(zvBuildId(), zvBuildId());
  EXPECT_EQ(zvLibVersion(), zvLibVersion());
}

}  // namespace
