// Threads and the layer's own locks: a thread that only waits for the
// registry can be suspended and killed at once, also from inside a walk of
// the registry, and host code run for a thread (setStatus) may take
// framework mutexes without deadlocking against the monitor's walks.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include <zvSystem/sync.h>
#include <zvSystem/thread.h>

#include "test_support.h"

namespace {

using namespace std::chrono_literals;
using zvtest::waitUntil;

// True while the thread sleeps in the kernel on a futex.
bool sleepsOnFutex(int threadId) {
  std::ifstream in("/proc/self/task/" + std::to_string(threadId) + "/syscall");
  long number = -1;
  return (in >> number) && number == SYS_futex;
}

// A host thread registered under a negative id, so the monitor's walks
// visit it first; its getStatus and stop hold the walk up until released,
// after running `duringWalk` on the walking thread.
class WalkHolder final : public zvtest::HostThread {
 public:
  explicit WalkHolder(int id) : HostThread(id) {}
  int getStatus() override { return holdWalk(); }
  int stop(int) override { return holdWalk(); }

  std::function<void()> duringWalk;
  std::atomic<bool> inWalk{false};
  std::atomic<bool> release{false};

 private:
  int holdWalk() {
    inWalk.store(true);
    if (duringWalk) duringWalk();
    waitUntil([this] { return release.load(); }, 60s);
    return RUNNING;
  }
};

// Asks the registry who it is, over and over: between two asks it waits
// for the registry whenever a walk holds it.
class Asker final : public zvtest::TestThread {
 public:
  std::atomic<long> asked{0};

 protected:
  void run() override {
    while (getStatus() != STOPPING) {
      zvGetCurrentThreadId();
      asked.fetch_add(1);
    }
  }
};

enum class Request { kSuspendFromOutside, kSuspendInsideTheWalk, kKillInsideTheWalk };

std::string requestName(const testing::TestParamInfo<Request>& info) {
  switch (info.param) {
    case Request::kSuspendFromOutside: return "SuspendFromOutside";
    case Request::kSuspendInsideTheWalk: return "SuspendInsideTheWalk";
    case Request::kKillInsideTheWalk: return "KillInsideTheWalk";
  }
  return "";
}

class WaitingForTheRegistryTest : public testing::TestWithParam<Request> {};

TEST_P(WaitingForTheRegistryTest, ThreadIsSuspendedOrKilledAtOnce) {
  const Request request = GetParam();
  // Shared with the walking thread, and leaked if a request hangs, since
  // the stuck threads still use it.
  struct Scene {
    WalkHolder holder{-91};
    Asker asker;
    std::atomic<int> outcome{-1};
    std::atomic<bool> walkOver{false};
  };
  auto* scene = new Scene;
  zvRegisterThread(&scene->holder);
  ASSERT_TRUE(scene->asker.start(false));
  ASSERT_TRUE(waitUntil([&] { return scene->asker.asked.load() > 0; }));

  if (request == Request::kSuspendInsideTheWalk)
    scene->holder.duringWalk = [scene] {
      // Waits until the asker is stuck in the registry behind this walk.
      waitUntil([scene] { return sleepsOnFutex(scene->asker.getId()); });
      scene->outcome.store(scene->asker.suspend(20));
    };
  if (request == Request::kKillInsideTheWalk)
    scene->holder.duringWalk = [scene] {
      waitUntil([scene] { return sleepsOnFutex(scene->asker.getId()); });
      scene->outcome.store(scene->asker.kill() ? ENDED : -2);
    };
  std::thread walker([scene] {
    std::ostringstream report;
    std::unique_ptr<IThreadMonitor>(zvNewThreadMonitor())->dumpStatus(report);
    scene->walkOver.store(true);
  });
  ASSERT_TRUE(waitUntil([&] { return scene->holder.inWalk.load(); }));

  if (request == Request::kSuspendFromOutside) {
    ASSERT_TRUE(waitUntil([&] { return sleepsOnFutex(scene->asker.getId()); }));
    std::thread suspender([scene] { scene->outcome.store(scene->asker.suspend(20)); });
    const bool returned = waitUntil([&] { return scene->outcome.load() != -1; }, 5s);
    // Without the walk over, a suspension that waits for it never returns.
    if (!returned) scene->holder.release.store(true);
    suspender.join();
    EXPECT_TRUE(returned) << "suspend waited for the walk";
  } else {
    EXPECT_TRUE(waitUntil([&] { return scene->outcome.load() != -1; }, 5s)) << "the request never returned";
  }

  const bool answered = scene->outcome.load() != -1;
  if (request == Request::kKillInsideTheWalk) {
    EXPECT_EQ(ENDED, scene->outcome.load());
  } else if (answered) {
    EXPECT_EQ(SUSPENDED, scene->outcome.load());
    // Parked while still waiting: the walk is not over yet.
    EXPECT_FALSE(scene->walkOver.load());
    const long seen = scene->asker.asked.load();
    EXPECT_EQ(RUNNING, scene->asker.resume());
    scene->holder.release.store(true);
    EXPECT_TRUE(waitUntil([&] { return scene->asker.asked.load() > seen; }));
  }
  scene->holder.release.store(true);
  if (!answered) {
    // Left stuck; the scene stays alive for it.
    walker.detach();
    zvReleaseThread(&scene->holder);
    return;
  }
  walker.join();
  zvReleaseThread(&scene->holder);
  if (scene->asker.getStatus() != ENDED) {
    EXPECT_EQ(ENDED, scene->asker.stop(5000));
  }
  EXPECT_TRUE(scene->asker.join(5000));
  delete scene;
}

INSTANTIATE_TEST_SUITE_P(ZvThreadTest, WaitingForTheRegistryTest,
                         testing::Values(Request::kSuspendFromOutside, Request::kSuspendInsideTheWalk,
                                         Request::kKillInsideTheWalk),
                         requestName);

// Stores its status under a framework mutex, as a class that logs its
// status changes would; spins until stopped.
class Logging final : public zvtest::TestThread {
 public:
  explicit Logging(ZvHandle log) : log_(log) {}
  std::atomic<bool> up{false};
  // Set on the thread that calls setStatus(code), before it takes the log.
  std::atomic<int> storing{-1};

 protected:
  void run() override {
    up.store(true);
    while (getStatus() != STOPPING) {
    }
  }
  void setStatus(int code) override {
    storing.store(code);
    zvWaitForMutex(log_, -1);
    status_.store(code);
    zvReleaseMutex(log_);
  }

 private:
  ZvHandle log_;
};

// A resume stores RUNNING through a setStatus that waits for the registry
// behind stopAll's walk; the walk then stops the same thread. The walk must
// go on: it ends, and so does the thread.
TEST(ZvThreadTest, StopAllGoesOnWhileAStatusChangeWaitsForItsWalk) {
  struct Scene {
    ZvHandle log = zvCreateMutex();
    WalkHolder holder{-92};
    Logging thread{log};
    std::atomic<bool> walkOver{false};
  };
  auto* scene = new Scene;
  zvRegisterThread(&scene->holder);
  ASSERT_TRUE(scene->thread.start(false));
  ASSERT_TRUE(waitUntil([&] { return scene->thread.up.load(); }));
  ASSERT_EQ(SUSPENDED, scene->thread.suspend(1000));

  std::thread walker([scene] {
    std::unique_ptr<IThreadMonitor>(zvNewThreadMonitor())->stopAll();
    scene->walkOver.store(true);
  });
  ASSERT_TRUE(waitUntil([&] { return scene->holder.inWalk.load(); }));
  int resumerId = 0;
  std::thread resumer([scene, &resumerId] {
    resumerId = zvtest::osThreadId();
    scene->thread.resume();
  });
  ASSERT_TRUE(waitUntil([&] { return scene->thread.storing.load() == RUNNING; }));
  ASSERT_TRUE(waitUntil([&] { return resumerId != 0 && sleepsOnFutex(resumerId); }));
  scene->holder.release.store(true);

  const bool walkEnded = waitUntil([&] { return scene->walkOver.load(); }, 20s);
  EXPECT_TRUE(walkEnded) << "stopAll deadlocked against a status change";
  if (!walkEnded) {
    walker.detach();
    resumer.detach();
    return;
  }
  walker.join();
  resumer.join();
  zvReleaseThread(&scene->holder);
  EXPECT_TRUE(scene->thread.join(5000));
  EXPECT_EQ(ENDED, scene->thread.getStatus());
  zvCloseMutex(scene->log);
  delete scene;
}

}  // namespace
