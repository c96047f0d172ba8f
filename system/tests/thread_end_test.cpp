// How a thread's end is seen by others: a thread that ends itself has let
// go of everything once a join returns, a kill or terminate is never
// overwritten by a status request that raced it, and the process still ends
// through its exit handlers after a thread was killed. The races repeat many
// times; with them handled every repetition passes.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <zvSystem/sync.h>
#include <zvSystem/thread.h>

#include "test_support.h"

namespace {

using zvtest::waitUntil;

enum class Ending { kKill, kTerminate };

std::string endingName(const testing::TestParamInfo<Ending>& info) {
  return info.param == Ending::kKill ? "Kill" : "Terminate";
}

using zvtest::TestThread;

// Takes a framework mutex and ends itself while holding it.
class SelfEnding final : public TestThread {
 public:
  SelfEnding(ZvHandle mutex, Ending ending) : mutex_(mutex), ending_(ending) {}
  std::atomic<bool> bodyGoesOn{false};

 protected:
  void run() override {
    zvWaitForMutex(mutex_, -1);
    if (ending_ == Ending::kKill)
      kill();
    else
      terminate(1000);
    bodyGoesOn.store(true);
  }

 private:
  ZvHandle mutex_;
  Ending ending_;
};

class SelfEndingTest : public testing::TestWithParam<Ending> {};

// Once join returns, the thread is gone, so the mutex it held is abandoned:
// the next wait reports it and hands it over.
TEST_P(SelfEndingTest, JoinReturnsOnlyWhenTheMutexesItHeldAreAbandoned) {
  for (zvtest::Rounds round(300); round.next();) {
    const int i = round.index();
    ZvHandle mutex = zvCreateMutex();
    SelfEnding thread(mutex, GetParam());
    ASSERT_TRUE(thread.start(false));
    ASSERT_TRUE(thread.join(5000));
    ASSERT_EQ(ENDED, thread.getStatus());
    ASSERT_FALSE(zvWaitForMutex(mutex, 0)) << "iteration " << i;
    ASSERT_TRUE(zvReleaseMutex(mutex)) << "the abandoned mutex was not handed over, iteration " << i;
    EXPECT_FALSE(thread.bodyGoesOn.load());
    zvCloseMutex(mutex);
  }
}

INSTANTIATE_TEST_SUITE_P(ZvThreadTest, SelfEndingTest, testing::Values(Ending::kKill, Ending::kTerminate),
                         endingName);

// Runs until told to leave; a stop does not end it, so only the kill or
// terminate does.
class Stubborn final : public TestThread {
 public:
  std::atomic<bool> up{false};
  std::atomic<bool> leave{false};

 protected:
  void run() override {
    up.store(true);
    while (!leave.load()) {
    }
  }
};

class EndingRaceTest : public testing::TestWithParam<Ending> {};

// Stop, suspend and resume keep coming from other threads while the thread
// is ended; whatever status they read just before, none is stored over
// ENDED.
TEST_P(EndingRaceTest, StatusRequestsNeverStoreOverEnded) {
  constexpr int kRequesters = 3;
  for (zvtest::Rounds round(300); round.next();) {
    const int i = round.index();
    Stubborn thread;
    ASSERT_TRUE(thread.start(false));
    ASSERT_TRUE(waitUntil([&] { return thread.up.load(); }));
    std::atomic<bool> asking{true};
    std::atomic<int> started{0};
    std::vector<std::thread> requesters;
    for (int r = 0; r < kRequesters; ++r) {
      requesters.emplace_back([&, r] {
        started.fetch_add(1);
        while (asking.load()) {
          switch (r) {
            case 0: thread.stop(0); break;
            case 1: thread.suspend(0); break;
            default: thread.resume(); break;
          }
          if (r != 2) thread.resume();
        }
      });
    }
    ASSERT_TRUE(waitUntil([&] { return started.load() == kRequesters; }));
    if (GetParam() == Ending::kKill) {
      EXPECT_TRUE(thread.kill());
    } else {
      // The thread holds no framework lock, so the terminate gets its own
      // lock as soon as no suspension holds it.
      EXPECT_EQ(ENDED, thread.terminate(5000));
    }
    // Requests still in flight finish now.
    asking.store(false);
    for (std::thread& requester : requesters) requester.join();
    ASSERT_EQ(ENDED, thread.getStatus()) << "iteration " << i;
    ASSERT_TRUE(thread.join(-1));
  }
}

INSTANTIATE_TEST_SUITE_P(ZvThreadTest, EndingRaceTest, testing::Values(Ending::kKill, Ending::kTerminate),
                         endingName);

// The helper prints buffered text, kills a thread and leaves main through
// pthread_exit, so the process ends when its last thread does: through
// exit(), which runs the exit handlers (stream flushes and static
// destructors among them), as without the kill.
TEST(ZvThreadTest, ProcessEndsThroughItsExitHandlersAfterAKill) {
  FILE* helper = popen(ZV_EXIT_AFTER_KILL, "r");
  ASSERT_NE(helper, nullptr);
  std::string output;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, helper)) output += buffer;
  const int status = pclose(helper);
  EXPECT_EQ("buffered text\n", output);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status));
}

// Reaches for a framework mutex only once its terminator has got as far as
// publishing ENDED, and then holds it.
class ReachingForAMutex final : public TestThread {
 public:
  explicit ReachingForAMutex(ZvHandle mutex) : mutex_(mutex) {}
  std::atomic<int> osId{0};
  std::atomic<bool> reach{false};
  std::atomic<bool> took{false};

 protected:
  void run() override {
    osId.store(zvtest::osThreadId());
    waitUntil([this] { return reach.load(); }, std::chrono::seconds(60));
    if (!zvWaitForMutex(mutex_, -1)) return;
    took.store(true);
    waitUntil([] { return false; }, std::chrono::seconds(60));
    zvReleaseMutex(mutex_);
  }

  // ENDED published by the terminator: the target is let go for the mutex
  // here, and the publication waits until it took it or is gone.
  void setStatus(int code) override {
    TestThread::setStatus(code);
    if (code != ENDED || zvtest::osThreadId() == osId.load()) return;
    reach.store(true);
    waitUntil([this] { return took.load() || !zvIsThreadRunning(osId.load()); }, std::chrono::seconds(10));
  }

 private:
  ZvHandle mutex_;
};

// Terminate holds the target's own lock so that it is ended holding no
// framework lock; the target stays unable to take one until it has ended.
TEST(ZvThreadTest, TerminateNeverEndsAThreadThatTookAFrameworkMutexMeanwhile) {
  ZvHandle mutex = zvCreateMutex();
  ASSERT_NE(mutex, nullptr);
  {
    ReachingForAMutex target(mutex);
    ASSERT_TRUE(target.start(false));
    ASSERT_TRUE(waitUntil([&] { return target.osId.load() != 0; }));
    EXPECT_EQ(target.terminate(5000), ENDED);
    EXPECT_FALSE(target.took.load());
    EXPECT_TRUE(target.join(5000));
  }
  // Free, not abandoned by a thread ended holding it.
  EXPECT_TRUE(zvWaitForMutex(mutex, 1000));
  zvReleaseMutex(mutex);
  zvCloseMutex(mutex);
}

}  // namespace
