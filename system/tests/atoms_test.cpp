// Atoms, locker and unique ids: zvNewIDGenerator,
// zvNewAtomicStatus, zvNewLocker and zvNextUniqueID.
//
// Not tested: what ILongAtom::next returns past the largest int (reaching it
// takes 2^31 calls), and a counter whose mutex stays busy past its 500 ms
// wait (the atoms' mutexes are not reachable from outside).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

#include <zvSystem/atoms.h>
#include <zvSystem/sync.h>

#include "test_support.h"

namespace {

using zvtest::isReady;
using zvtest::Worker;

using std::chrono::milliseconds;


constexpr milliseconds kStillBlocked(100);

// Runs `body(thread index)` on `threads` threads released together, so that
// their calls overlap as much as possible.
template <class Body>
void runTogether(int threads, Body body) {
  ZvHandle go = zvCreateEvent();
  ASSERT_NE(nullptr, go);
  std::atomic<int> ready{0};
  std::vector<std::thread> running;
  for (int t = 0; t < threads; ++t) {
    running.emplace_back([&, t] {
      ++ready;
      // The start signal is passed on from each thread to the next.
      zvWaitForEvent(go, -1);
      zvSignalEvent(go);
      body(t);
    });
  }
  EXPECT_TRUE(zvtest::waitUntil([&] { return ready.load() == threads; }));
  zvSignalEvent(go);
  for (auto& thread : running) thread.join();
  zvCloseEvent(go);
}

// ------------------------------------------------------------- ILongAtom

TEST(LongAtom, NextCountsFromOneAndResetStartsAgain) {
  std::unique_ptr<ILongAtom> atom(zvNewIDGenerator());
  ASSERT_NE(nullptr, atom);
  EXPECT_EQ(1, atom->next());
  EXPECT_EQ(2, atom->next());
  atom->reset();
  EXPECT_EQ(1, atom->next());
  EXPECT_EQ(2, atom->next());
  EXPECT_EQ(3, atom->next());
  atom->reset();
  atom->reset();
  EXPECT_EQ(1, atom->next());
}

TEST(LongAtom, GeneratorsAreIndependent) {
  std::unique_ptr<ILongAtom> a(zvNewIDGenerator());
  std::unique_ptr<ILongAtom> b(zvNewIDGenerator());
  ASSERT_NE(nullptr, a);
  ASSERT_NE(nullptr, b);
  EXPECT_EQ(1, a->next());
  EXPECT_EQ(2, a->next());
  EXPECT_EQ(1, b->next());
  a->reset();
  EXPECT_EQ(2, b->next());
  EXPECT_EQ(1, a->next());
}

TEST(LongAtom, ConcurrentNextNeverRepeatsAValue) {
  std::unique_ptr<ILongAtom> atom(zvNewIDGenerator());
  ASSERT_NE(nullptr, atom);
  constexpr int kThreads = 8;
  constexpr int kCalls = 1000;
  std::vector<std::vector<int>> got(kThreads);
  runTogether(kThreads, [&](int t) {
    got[t].reserve(kCalls);
    for (int i = 0; i < kCalls; ++i) got[t].push_back(atom->next());
  });
  std::vector<int> all;
  for (auto& values : got) {
    // Each thread sees its own values rise.
    EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
    all.insert(all.end(), values.begin(), values.end());
  }
  std::sort(all.begin(), all.end());
  ASSERT_EQ(static_cast<size_t>(kThreads * kCalls), all.size());
  EXPECT_EQ(all.end(), std::adjacent_find(all.begin(), all.end()));
  EXPECT_EQ(1, all.front());
  EXPECT_EQ(kThreads * kCalls, all.back());
  EXPECT_EQ(kThreads * kCalls + 1, atom->next());
}

// ------------------------------------------------------------- IEnumAtom

TEST(EnumAtom, SetAddGet) {
  std::unique_ptr<IEnumAtom> atom(zvNewAtomicStatus());
  ASSERT_NE(nullptr, atom);
  EXPECT_EQ(0, atom->get());
  atom->set(7);
  EXPECT_EQ(7, atom->get());
  EXPECT_EQ(4, atom->add(-3));
  EXPECT_EQ(4, atom->get());
  EXPECT_EQ(4, atom->add(0));
  atom->set(-2);
  EXPECT_EQ(-2, atom->get());
  EXPECT_EQ(8, atom->add(10));
  EXPECT_EQ(8, atom->get());
}

TEST(EnumAtom, ValuesAreIndependentAndSeenFromOtherThreads) {
  std::unique_ptr<IEnumAtom> a(zvNewAtomicStatus());
  std::unique_ptr<IEnumAtom> b(zvNewAtomicStatus());
  ASSERT_NE(nullptr, a);
  ASSERT_NE(nullptr, b);
  a->set(3);
  EXPECT_EQ(0, b->get());
  Worker other;
  EXPECT_EQ(3, other.call([&] { return a->get(); }));
  other.call([&] { b->set(11); });
  EXPECT_EQ(11, b->get());
  EXPECT_EQ(3, a->get());
}

TEST(EnumAtom, ConcurrentAddsAreNotLost) {
  std::unique_ptr<IEnumAtom> atom(zvNewAtomicStatus());
  ASSERT_NE(nullptr, atom);
  constexpr int kThreads = 8;
  constexpr int kAdds = 1000;
  runTogether(kThreads, [&](int t) {
    // Half the threads add 3, the others take 1 away.
    for (int i = 0; i < kAdds; ++i) atom->add(t % 2 == 0 ? 3 : -1);
  });
  EXPECT_EQ((kThreads / 2) * kAdds * 3 - (kThreads / 2) * kAdds, atom->get());
}

// --------------------------------------------------------------- ILocker

TEST(Locker, LockAndUnlockOnOneThread) {
  std::unique_ptr<ILocker> locker(zvNewLocker());
  ASSERT_NE(nullptr, locker);
  EXPECT_TRUE(locker->lock(-1));
  locker->unlock();
  EXPECT_TRUE(locker->lock(0));
  locker->unlock();
  EXPECT_TRUE(locker->lock(100));
  locker->unlock();
  Worker other;
  EXPECT_TRUE(other.call([&] { return locker->lock(0); }));
  other.call([&] { locker->unlock(); });
}

TEST(Locker, ZeroTimeOutAgainstAnotherHolderFails) {
  std::unique_ptr<ILocker> locker(zvNewLocker());
  ASSERT_NE(nullptr, locker);
  Worker holder;
  ASSERT_TRUE(holder.call([&] { return locker->lock(-1); }));
  EXPECT_FALSE(locker->lock(0));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(locker->lock(60));
  EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(55));
  holder.call([&] { locker->unlock(); });
  EXPECT_TRUE(locker->lock(0));
  locker->unlock();
}

TEST(Locker, RecursiveLockNeedsTwoUnlocks) {
  std::unique_ptr<ILocker> locker(zvNewLocker());
  ASSERT_NE(nullptr, locker);
  Worker other;
  ASSERT_TRUE(locker->lock(-1));
  EXPECT_TRUE(locker->lock(0));
  EXPECT_FALSE(other.call([&] { return locker->lock(0); }));
  locker->unlock();
  EXPECT_FALSE(other.call([&] { return locker->lock(0); }));
  locker->unlock();
  EXPECT_TRUE(other.call([&] { return locker->lock(0); }));
  EXPECT_FALSE(locker->lock(0));
  other.call([&] { locker->unlock(); });
}

TEST(Locker, WaiterGetsTheLockWhenItIsUnlocked) {
  std::unique_ptr<ILocker> locker(zvNewLocker());
  ASSERT_NE(nullptr, locker);
  Worker waiter;
  ASSERT_TRUE(locker->lock(-1));
  auto locked = waiter.callAsync([&] { return locker->lock(-1); });
  EXPECT_FALSE(isReady(locked, kStillBlocked));
  locker->unlock();
  EXPECT_TRUE(locked.get());
  EXPECT_FALSE(locker->lock(0));
  waiter.call([&] { locker->unlock(); });
}

TEST(Locker, LockersDoNotWaitForEachOther) {
  std::unique_ptr<ILocker> a(zvNewLocker());
  std::unique_ptr<ILocker> b(zvNewLocker());
  std::unique_ptr<IEnumAtom> status(zvNewAtomicStatus());
  std::unique_ptr<ILongAtom> ids(zvNewIDGenerator());
  ASSERT_TRUE(a && b && status && ids);
  Worker holder;
  ASSERT_TRUE(holder.call([&] { return a->lock(-1); }));
  EXPECT_TRUE(b->lock(0));
  b->unlock();
  status->set(1);
  EXPECT_EQ(1, status->get());
  EXPECT_EQ(1, ids->next());
  holder.call([&] { a->unlock(); });
}

TEST(Locker, MutualExclusionUnderContention) {
  std::unique_ptr<ILocker> locker(zvNewLocker());
  ASSERT_NE(nullptr, locker);
  long long counter = 0;  // guarded by the locker only
  std::atomic<int> failures{0};
  constexpr int kThreads = 4;
  constexpr int kRounds = 2000;
  runTogether(kThreads, [&](int) {
    for (int i = 0; i < kRounds; ++i) {
      if (!locker->lock(-1)) {
        ++failures;
        continue;
      }
      ++counter;
      locker->unlock();
    }
  });
  EXPECT_EQ(0, failures.load());
  EXPECT_EQ(static_cast<long long>(kThreads) * kRounds, counter);
}

// ------------------------------------------------------- zvNextUniqueID

// The process-wide counter starts at 0 when zvSystem is loaded, so only a
// new process sees 1 and 2. The "threadsafe" death-test style runs the
// statement in a freshly executed copy of this binary (not a fork, which
// would inherit this process's counter), so this holds whichever tests ran
// in this process before; the child reports through its exit status.
TEST(UniqueIdDeathTest, FirstTwoCallsInANewProcessAreOneAndTwo) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const int first = zvNextUniqueID();
        const int second = zvNextUniqueID();
        std::fprintf(stderr, "first=%d second=%d\n", first, second);
        std::fflush(stderr);
        std::_Exit(first == 1 && second == 2 ? 0 : 1);
      },
      testing::ExitedWithCode(0), "first=1 second=2");
}

TEST(UniqueId, EachCallIsOneMoreThanTheLast) {
  const int first = zvNextUniqueID();
  EXPECT_GT(first, 0);
  EXPECT_EQ(first + 1, zvNextUniqueID());
  EXPECT_EQ(first + 2, zvNextUniqueID());
  Worker other;
  EXPECT_EQ(first + 3, other.call([] { return zvNextUniqueID(); }));
  EXPECT_EQ(first + 4, zvNextUniqueID());
}

TEST(UniqueId, ManyThreadsAtOnceGetDistinctValues) {
  constexpr int kThreads = 16;
  constexpr int kCalls = 2000;
  std::vector<std::vector<int>> got(kThreads);
  runTogether(kThreads, [&](int t) {
    got[t].reserve(kCalls);
    for (int i = 0; i < kCalls; ++i) got[t].push_back(zvNextUniqueID());
  });
  std::vector<int> all;
  for (auto& values : got) {
    EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
    all.insert(all.end(), values.begin(), values.end());
  }
  std::sort(all.begin(), all.end());
  ASSERT_EQ(static_cast<size_t>(kThreads * kCalls), all.size());
  EXPECT_EQ(all.end(), std::adjacent_find(all.begin(), all.end())) << "a value was handed out twice";
  EXPECT_GT(all.front(), 0);
  // Nobody else draws ids meanwhile, so they are exactly the next ones.
  EXPECT_EQ(all.front() + kThreads * kCalls - 1, all.back());
  EXPECT_EQ(all.back() + 1, zvNextUniqueID());
}

}  // namespace
