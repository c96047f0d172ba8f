// Threads, the layer's own locks and the monitor's walks: a walk holds
// nothing that other threads' lookups, thread-aware waits, registrations or
// status changes need; it holds up only the removal of the threads it
// walks; and a walker can be suspended, terminated or killed in the middle
// of its walk.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <initializer_list>
#include <memory>
#include <sstream>
#include <streambuf>
#include <string>
#include <thread>

#include <zvSystem/atoms.h>
#include <zvSystem/sync.h>
#include <zvSystem/thread.h>

#include "test_support.h"

namespace {

using namespace std::chrono_literals;
using zvtest::sleepsOnFutex;
using zvtest::waitUntil;

// A host thread registered under a negative id, so the monitor's walks
// visit it first; its getStatus and stop hold the walk up until released,
// after running `duringWalk` on the walking thread, and run `afterRelease`
// once released.
class WalkHolder final : public zvtest::HostThread {
 public:
  explicit WalkHolder(int id) : HostThread(id) {}
  int getStatus() override { return holdWalk(); }
  int stop(int) override { return holdWalk(); }

  std::function<void()> duringWalk;
  std::function<void()> afterRelease;
  std::atomic<bool> inWalk{false};
  std::atomic<bool> release{false};

 private:
  int holdWalk() {
    inWalk.store(true);
    if (duringWalk) duringWalk();
    waitUntil([this] { return release.load(); }, 60s);
    if (afterRelease) afterRelease();
    return RUNNING;
  }
};

// Walks the registry as its body.
class Walker final : public zvtest::TestThread {
 public:
  std::function<void()> walk;
  std::atomic<bool> walkOver{false};

 protected:
  void run() override {
    walk();
    walkOver.store(true);
  }
};

// Asks the registry who it is, over and over.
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

// True once `asker` has asked again, within a bound.
bool asksOn(Asker& asker) {
  const long seen = asker.asked.load();
  return waitUntil([&] { return asker.asked.load() > seen; }, 5s);
}

enum class Request { kSuspendFromOutside, kSuspendInsideTheWalk, kKillInsideTheWalk };

std::string requestName(const testing::TestParamInfo<Request>& info) {
  switch (info.param) {
    case Request::kSuspendFromOutside: return "SuspendFromOutside";
    case Request::kSuspendInsideTheWalk: return "SuspendInsideTheWalk";
    case Request::kKillInsideTheWalk: return "KillInsideTheWalk";
  }
  return "";
}

// A thread that asks the registry while another thread's walk stands still
// in host code gets its answers, and can be suspended or killed there at
// once, from outside the walk or from inside it.
class AskingDuringAWalkTest : public testing::TestWithParam<Request> {};

TEST_P(AskingDuringAWalkTest, AskerGoesOnAndIsSuspendedOrKilledAtOnce) {
  const Request request = GetParam();
  // Shared with the walking thread, and leaked if a request hangs, since
  // the stuck threads still use it.
  struct Scene {
    WalkHolder holder{-91};
    Asker asker;
    std::atomic<int> outcome{-1};
    std::atomic<bool> askedDuringWalk{false};
    std::atomic<bool> walkOver{false};
  };
  auto* scene = new Scene;
  zvRegisterThread(&scene->holder);
  ASSERT_TRUE(scene->asker.start(false));
  ASSERT_TRUE(waitUntil([&] { return scene->asker.asked.load() > 0; }));

  if (request == Request::kSuspendInsideTheWalk)
    scene->holder.duringWalk = [scene] {
      scene->askedDuringWalk.store(asksOn(scene->asker));
      scene->outcome.store(scene->asker.suspend(20));
    };
  if (request == Request::kKillInsideTheWalk)
    scene->holder.duringWalk = [scene] {
      scene->askedDuringWalk.store(asksOn(scene->asker));
      scene->outcome.store(scene->asker.kill() ? ENDED : -2);
    };
  std::thread walker([scene] {
    std::ostringstream report;
    std::unique_ptr<IThreadMonitor>(zvNewThreadMonitor())->dumpStatus(report);
    scene->walkOver.store(true);
  });
  ASSERT_TRUE(waitUntil([&] { return scene->holder.inWalk.load(); }));

  if (request == Request::kSuspendFromOutside) {
    scene->askedDuringWalk.store(asksOn(scene->asker));
    std::thread suspender([scene] { scene->outcome.store(scene->asker.suspend(20)); });
    const bool returned = waitUntil([&] { return scene->outcome.load() != -1; }, 5s);
    if (!returned) scene->holder.release.store(true);
    suspender.join();
    EXPECT_TRUE(returned) << "suspend waited for the walk";
  } else {
    EXPECT_TRUE(waitUntil([&] { return scene->outcome.load() != -1; }, 10s)) << "the request never returned";
  }
  EXPECT_TRUE(scene->askedDuringWalk.load()) << "the asker waited for the walk";

  const bool answered = scene->outcome.load() != -1;
  if (request == Request::kKillInsideTheWalk) {
    EXPECT_EQ(ENDED, scene->outcome.load());
  } else if (answered) {
    EXPECT_EQ(SUSPENDED, scene->outcome.load());
    EXPECT_FALSE(scene->walkOver.load());
    EXPECT_EQ(RUNNING, scene->asker.resume());
    EXPECT_TRUE(asksOn(scene->asker));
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

INSTANTIATE_TEST_SUITE_P(ZvThreadTest, AskingDuringAWalkTest,
                         testing::Values(Request::kSuspendFromOutside, Request::kSuspendInsideTheWalk,
                                         Request::kKillInsideTheWalk),
                         requestName);

// What other threads do with the registry and with framework mutexes while
// a walk (a report or stopAll) stands still in host code: none of it waits
// for the walk.
struct DuringAWalk {
  const char* name;
  bool stopAll;
  // Returns true when the call gave what it should.
  std::function<bool()> call;
};

// A registered thread that runs calls handed to it.
class CallRunner final : public zvtest::TestThread {
 public:
  std::function<bool()> call;
  std::atomic<int> result{-1};

 protected:
  void run() override { result.store(call() ? 1 : 0); }
};

bool waitAndRelease() {
  ZvHandle mutex = zvCreateMutex();
  const bool ok = zvWaitForMutex(mutex, -1) && zvWaitForMutex(mutex, 0) && zvReleaseMutex(mutex) &&
                  zvReleaseMutex(mutex);
  zvCloseMutex(mutex);
  return ok;
}

bool waitAndReleaseRegistered() {
  CallRunner runner;
  runner.call = [&runner] { return zvGetCurrentThread() == &runner && waitAndRelease(); };
  return runner.start(true) && runner.result.load() == 1;
}

bool registerAndReleaseAnother() {
  zvtest::HostThread other(-7);
  zvRegisterThread(&other);
  std::unique_ptr<IThreadMonitor> monitor(zvNewThreadMonitor());
  const bool entered = monitor->count() == 2;
  zvReleaseThread(&other);
  return entered && monitor->count() == 1;
}

void PrintTo(const DuringAWalk& during, std::ostream* out) { *out << during.name; }

class WalkHoldsNothingTest : public testing::TestWithParam<DuringAWalk> {};

TEST_P(WalkHoldsNothingTest, CallGoesOnWhileTheWalkStandsStill) {
  // Shared with the walking thread and leaked if the call hangs.
  struct Scene {
    WalkHolder holder{-95};
    std::atomic<bool> walkOver{false};
  };
  auto* scene = new Scene;
  zvRegisterThread(&scene->holder);
  const bool stopAll = GetParam().stopAll;
  std::thread walker([scene, stopAll] {
    std::unique_ptr<IThreadMonitor> monitor(zvNewThreadMonitor());
    if (stopAll) {
      monitor->stopAll();
    } else {
      std::ostringstream report;
      monitor->dumpStatus(report);
    }
    scene->walkOver.store(true);
  });
  ASSERT_TRUE(waitUntil([&] { return scene->holder.inWalk.load(); }));

  auto result = std::async(std::launch::async, GetParam().call);
  const bool returned = result.wait_for(5s) == std::future_status::ready;
  EXPECT_TRUE(returned) << "the call waited for the walk";
  EXPECT_FALSE(scene->walkOver.load());
  scene->holder.release.store(true);
  if (!returned && result.wait_for(5s) != std::future_status::ready) {
    walker.detach();
    FAIL() << "the call never returned";
  }
  EXPECT_TRUE(result.get());
  walker.join();
  zvReleaseThread(&scene->holder);
  delete scene;
}

INSTANTIATE_TEST_SUITE_P(
    ZvThreadTest, WalkHoldsNothingTest,
    testing::Values(DuringAWalk{"ReportWaitAndReleaseUnregistered", false, waitAndRelease},
                    DuringAWalk{"ReportWaitAndReleaseRegistered", false, waitAndReleaseRegistered},
                    DuringAWalk{"ReportCurrentThreadId", false,
                                [] { return zvGetCurrentThreadId() == zvtest::osThreadId() && !zvGetCurrentThread(); }},
                    DuringAWalk{"ReportRegisterAndRelease", false, registerAndReleaseAnother},
                    DuringAWalk{"StopAllWaitAndReleaseRegistered", true, waitAndReleaseRegistered},
                    DuringAWalk{"StopAllRegisterAndRelease", true, registerAndReleaseAnother}),
    [](const testing::TestParamInfo<DuringAWalk>& info) { return std::string(info.param.name); });

// A removal by another thread waits for the walk that holds the thread
// (which may still call it), and the report still lists it; a removal made
// by the walk's own host code waits for nothing, and the walk then leaves
// that thread out.
TEST(ZvThreadTest, RemovalWaitsOnlyForAnotherThreadsWalkThatHoldsTheThread) {
  WalkHolder holder(-97);
  zvtest::HostThread byOther(-96), byWalk(-95), kept(-94);
  for (IThread* thread : std::initializer_list<IThread*>{&holder, &byOther, &byWalk, &kept})
    zvRegisterThread(thread);
  std::atomic<bool> ownRemovalReturned{false};
  holder.duringWalk = [&] {
    zvReleaseThread(&byWalk);
    ownRemovalReturned.store(true);
  };
  std::string report;
  std::thread walker([&] {
    std::ostringstream out;
    std::unique_ptr<IThreadMonitor>(zvNewThreadMonitor())->dumpStatus(out);
    report = out.str();
  });
  ASSERT_TRUE(waitUntil([&] { return holder.inWalk.load(); }));
  EXPECT_TRUE(waitUntil([&] { return ownRemovalReturned.load(); }));

  auto removal = std::async(std::launch::async, [&] { return zvReleaseThread(&byOther); });
  EXPECT_EQ(std::future_status::timeout, removal.wait_for(100ms));
  holder.release.store(true);
  EXPECT_EQ(std::future_status::ready, removal.wait_for(10s));
  walker.join();
  const std::string kind = "\tKind: zvtest::HostThread\n";
  EXPECT_EQ(report,
            "*** ******** CURRENT THREAD STATUS********* ***\n"
            "ID: -97\tStatus: RUNNING\tKind: (anonymous namespace)::WalkHolder\n"
            "ID: -96\tStatus: RUNNING" + kind + "ID: -94\tStatus: RUNNING" + kind +
                "*** *************************************** ***\n");
  zvReleaseThread(&holder);
  zvReleaseThread(&kept);
}

// A walker ended in the middle of its walk, by another thread or by itself,
// with terminate or kill. Its walk stands still at a gate in a host
// thread's getStatus and takes a framework mutex once past it. The request
// must end the walker where it stands, and the threads its walk held must
// be free to leave the registry.
struct Ending {
  const char* name;
  bool itself;
  bool terminate;
};

void PrintTo(const Ending& ending, std::ostream* out) { *out << ending.name; }

class EndingAWalkerTest : public testing::TestWithParam<Ending> {};

TEST_P(EndingAWalkerTest, WalkerEndsWhereItStandsAndReleasesWhatItHeld) {
  const Ending ending = GetParam();
  // Shared with the walker; leaked if a request hangs.
  struct Scene {
    ZvHandle log = zvCreateMutex();
    WalkHolder holder{-99};
    zvtest::HostThread held{-98};
    Walker walker;
    // Kept here, not on the walker's stack, which is never unwound.
    std::unique_ptr<IThreadMonitor> monitor{zvNewThreadMonitor()};
    std::stringbuf report;
    std::atomic<int> outcome{-1};
    std::atomic<bool> ranOn{false};
    std::atomic<bool> removed{false};
  };
  auto* scene = new Scene;
  zvRegisterThread(&scene->holder);
  zvRegisterThread(&scene->held);
  scene->holder.duringWalk = [scene, ending] {
    if (!ending.itself) return;
    IThread* self = zvGetCurrentThread();
    scene->outcome.store(ending.terminate ? self->terminate(1000) : (self->kill() ? ENDED : -2));
    scene->ranOn.store(true);
  };
  // Once past the gate, the walk takes a framework mutex.
  scene->holder.afterRelease = [scene] {
    zvWaitForMutex(scene->log, -1);
    zvReleaseMutex(scene->log);
  };
  scene->holder.release.store(ending.itself);
  scene->walker.walk = [scene] {
    std::ostream out(&scene->report);
    scene->monitor->dumpStatus(out);
  };
  ASSERT_TRUE(scene->walker.start(false));
  ASSERT_TRUE(waitUntil([&] { return scene->holder.inWalk.load(); }));

  std::thread ender;
  if (!ending.itself)
    ender = std::thread([scene, ending] {
      scene->outcome.store(ending.terminate ? scene->walker.terminate(1000) : (scene->walker.kill() ? ENDED : -2));
    });
  const bool endedAtOnce = waitUntil([&] { return scene->walker.getStatus() == ENDED && scene->walker.join(0); }, 5s);
  scene->holder.release.store(true);
  EXPECT_TRUE(endedAtOnce) << "the walker was not ended where it stood";
  const bool returned = waitUntil([&] { return ending.itself || scene->outcome.load() != -1; }, 5s);
  if (ender.joinable()) {
    if (!returned) {
      ender.detach();
      FAIL() << "the request never returned";
    }
    ender.join();
    EXPECT_EQ(ENDED, scene->outcome.load());
  }
  EXPECT_FALSE(scene->ranOn.load()) << "the walker ran on after ending itself";
  EXPECT_FALSE(scene->walker.walkOver.load());

  // Its walk is over for good: the threads it held leave at once.
  std::thread remover([scene] {
    zvReleaseThread(&scene->held);
    zvReleaseThread(&scene->holder);
    scene->removed.store(true);
  });
  if (!waitUntil([&] { return scene->removed.load(); }, 5s)) {
    remover.detach();
    FAIL() << "the ended walk still holds the threads it walked";
  }
  remover.join();
  std::unique_ptr<IThreadMonitor> monitor(zvNewThreadMonitor());
  EXPECT_EQ(0u, monitor->count());
  EXPECT_TRUE(zvWaitForMutex(scene->log, 0));
  EXPECT_TRUE(zvReleaseMutex(scene->log));
  zvCloseMutex(scene->log);
  delete scene;
}

INSTANTIATE_TEST_SUITE_P(ZvThreadTest, EndingAWalkerTest,
                         testing::Values(Ending{"TerminatedByAnother", false, true},
                                         Ending{"KilledByAnother", false, false},
                                         Ending{"TerminatesItself", true, true}, Ending{"KillsItself", true, false}),
                         [](const testing::TestParamInfo<Ending>& info) { return std::string(info.param.name); });

// Stores its status under a framework mutex, as a class that logs its
// status changes would; spins until stopped.
class Logging final : public zvtest::TestThread {
 public:
  explicit Logging(ZvHandle log) : log_(log) {}
  std::atomic<bool> up{false};

 protected:
  void run() override {
    up.store(true);
    while (getStatus() != STOPPING) {
    }
  }
  void setStatus(int code) override {
    zvWaitForMutex(log_, -1);
    status_.store(code);
    zvReleaseMutex(log_);
  }

 private:
  ZvHandle log_;
};

// A resume during stopAll's walk stores RUNNING through a setStatus that
// takes a framework mutex: it does not wait for the walk, and the walk then
// stops the same thread, which ends once the walk is over.
TEST(ZvThreadTest, StopAllStopsAThreadResumedDuringItsWalk) {
  struct Scene {
    ZvHandle log = zvCreateMutex();
    WalkHolder holder{-92};
    Logging thread{log};
    std::atomic<bool> resumed{false};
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
  std::thread resumer([scene] {
    scene->thread.resume();
    scene->resumed.store(true);
  });
  const bool resumedDuringWalk = waitUntil([&] { return scene->resumed.load(); }, 5s);
  EXPECT_TRUE(resumedDuringWalk) << "the status change waited for the walk";
  EXPECT_EQ(RUNNING, scene->thread.getStatus());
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

// Suspending a ZvThread while it walks the registry (dumpStatus, stopAll),
// for each way the walk can come to take a framework mutex, and for walks
// that take none. The walker stops at a gate in the walk, a plain wait that
// takes no lock; once let through, it takes a framework mutex as the
// trigger does. The suspension must return within its time-out, park the
// walker where it stands, and the walk must go on once it is resumed.
enum class Trigger {
  kStreamThatLogs,
  kHostStatusReadsAnAtom,
  kStopAllReachesALoggingThread,
  kWalkWithoutMutex,
  kWalkerSuspendsItself
};

std::string triggerName(const testing::TestParamInfo<Trigger>& info) {
  switch (info.param) {
    case Trigger::kStreamThatLogs: return "StreamThatLogs";
    case Trigger::kHostStatusReadsAnAtom: return "HostStatusReadsAnAtom";
    case Trigger::kStopAllReachesALoggingThread: return "StopAllReachesALoggingThread";
    case Trigger::kWalkWithoutMutex: return "WalkWithoutMutex";
    case Trigger::kWalkerSuspendsItself: return "WalkerSuspendsItself";
  }
  return "";
}

struct Gate {
  std::atomic<bool> reached{false};
  std::atomic<bool> open{false};
  std::atomic<bool> passed{false};
  // Waits by sleeping, never on a futex: a walker seen sleeping on a futex
  // here is parked.
  void pass(const std::function<void()>& then) {
    reached.store(true);
    waitUntil([this] { return open.load(); }, 60s);
    then();
    passed.store(true);
  }
};

// Flushes a line as a stream that logs does: under a framework mutex. The
// first flush (after the report's first line) waits at the gate.
class LoggingBuffer final : public std::stringbuf {
 public:
  LoggingBuffer(ZvHandle log, Gate& gate) : log_(log), gate_(gate) {}

 protected:
  int sync() override {
    const auto log = [this] {
      zvWaitForMutex(log_, -1);
      zvReleaseMutex(log_);
    };
    if (!gate_.reached.load())
      gate_.pass(log);
    else
      log();
    return 0;
  }

 private:
  ZvHandle log_;
  Gate& gate_;
};

// A host thread visited first by the walks; its getStatus runs `onStatus`.
class VisitedHost final : public zvtest::HostThread {
 public:
  explicit VisitedHost(int id = -93) : HostThread(id) {}
  int getStatus() override {
    if (onStatus) onStatus();
    return HostThread::getStatus();
  }
  std::function<void()> onStatus;
};

// A running ZvThread whose setStatus logs. Its stop, made on the walking
// thread, waits at the gate and logs; it then ends the thread (which could
// not leave the registry before the walk is over) and marks the walker
// stopped, so that the walk costs none of stop's 3000 ms.
class LoggingStatus final : public zvtest::TestThread {
 public:
  LoggingStatus(ZvHandle log, Gate& gate, Walker& walker) : log_(log), gate_(gate), walker_(walker) {}
  std::atomic<bool> up{false};

 protected:
  void run() override {
    up.store(true);
    while (getStatus() != STOPPING && getStatus() != ENDED) std::this_thread::sleep_for(200us);
  }
  void setStatus(int code) override {
    if (code != STOPPING) {
      status_.store(code);
      return;
    }
    gate_.pass([this] {
      zvWaitForMutex(log_, -1);
      status_.store(STOPPING);
      zvReleaseMutex(log_);
    });
    walker_.stop(0);
    kill();
  }

 private:
  ZvHandle log_;
  Gate& gate_;
  Walker& walker_;
};

class SuspendingAWalkerTest : public testing::TestWithParam<Trigger> {};

TEST_P(SuspendingAWalkerTest, SuspensionReturnsInTimeAndParksTheWalker) {
  const Trigger trigger = GetParam();
  // Leaked if the suspension hangs, since the stuck threads still use it.
  struct Scene {
    ZvHandle log = zvCreateMutex();
    std::unique_ptr<IEnumAtom> atom{zvNewAtomicStatus()};
    Gate gate;
    LoggingBuffer buffer{log, gate};
    VisitedHost host;
    Walker walker;
    LoggingStatus logging{log, gate, walker};
    std::atomic<int> outcome{-1};
    std::atomic<long long> tookMs{-1};
  };
  auto* scene = new Scene;
  const bool hosted = trigger == Trigger::kHostStatusReadsAnAtom || trigger == Trigger::kWalkWithoutMutex ||
                      trigger == Trigger::kWalkerSuspendsItself;
  if (hosted) zvRegisterThread(&scene->host);
  switch (trigger) {
    case Trigger::kStreamThatLogs:
      scene->walker.walk = [scene] {
        std::ostream out(&scene->buffer);
        std::unique_ptr<IThreadMonitor>(zvNewThreadMonitor())->dumpStatus(out);
      };
      break;
    case Trigger::kHostStatusReadsAnAtom:
      scene->host.onStatus = [scene] { scene->gate.pass([scene] { scene->atom->get(); }); };
      break;
    case Trigger::kWalkWithoutMutex:
      scene->host.onStatus = [scene] { scene->gate.pass([] {}); };
      break;
    case Trigger::kWalkerSuspendsItself:
      scene->host.onStatus = [scene] {
        scene->gate.reached.store(true);
        scene->outcome.store(zvGetCurrentThread()->suspend(1000));
        scene->gate.passed.store(true);
      };
      break;
    case Trigger::kStopAllReachesALoggingThread:
      scene->walker.walk = [] { std::unique_ptr<IThreadMonitor>(zvNewThreadMonitor())->stopAll(); };
      // Started first, so that its id comes first in the walk.
      ASSERT_TRUE(scene->logging.start(false));
      ASSERT_TRUE(waitUntil([&] { return scene->logging.up.load(); }));
      break;
  }
  if (!scene->walker.walk)
    scene->walker.walk = [] {
      std::ostringstream out;
      std::unique_ptr<IThreadMonitor>(zvNewThreadMonitor())->dumpStatus(out);
    };
  ASSERT_TRUE(scene->walker.start(false));
  ASSERT_TRUE(waitUntil([&] { return scene->gate.reached.load(); }));
  if (trigger == Trigger::kStopAllReachesALoggingThread && scene->walker.getId() < scene->logging.getId())
    GTEST_SKIP() << "thread ids came out of order: the walk stopped the walker first";

  std::thread suspender;
  if (trigger == Trigger::kWalkerSuspendsItself) {
    EXPECT_TRUE(waitUntil([&] { return scene->walker.getStatus() == SUSPENDED; }, 5s));
  } else {
    suspender = std::thread([scene] {
      const auto began = std::chrono::steady_clock::now();
      const int status = scene->walker.suspend(20);
      scene->tookMs.store(
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began).count());
      scene->outcome.store(status);
    });
    // Let the walker on to its framework mutex while the suspension is under
    // way; a walk without one stays at the gate until the suspension returns.
    if (trigger != Trigger::kWalkWithoutMutex) {
      waitUntil([&] { return scene->walker.getStatus() == SUSPENDED || scene->outcome.load() != -1; }, 5s);
      scene->gate.open.store(true);
    }
    const bool returned = waitUntil([&] { return scene->outcome.load() != -1; }, 5s);
    scene->gate.open.store(true);
    if (!returned) waitUntil([&] { return scene->outcome.load() != -1; }, 1s);
    if (scene->outcome.load() == -1) {
      ADD_FAILURE() << "suspend never returned: the walker holds the registry for good";
      suspender.detach();
      return;
    }
    suspender.join();
    EXPECT_LT(scene->tookMs.load(), 1000) << "suspend(20) waited for the walk";
    EXPECT_TRUE(returned) << "suspend(20) returned only once the walk went on";
    EXPECT_EQ(SUSPENDED, scene->outcome.load());
  }
  // Parked where it stood: asleep on a futex (the gate sleeps otherwise) and
  // no further, even with the gate open.
  EXPECT_TRUE(waitUntil([&] { return sleepsOnFutex(scene->walker.getId()); }, 5s));
  scene->gate.open.store(true);
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(scene->gate.passed.load()) << "the walker ran on while reported suspended";

  // Once resumed, the walker may go on (to STOPPING or ENDED) before
  // resume() reads the status.
  EXPECT_NE(SUSPENDED, scene->walker.resume());
  EXPECT_TRUE(waitUntil([&] { return scene->walker.walkOver.load(); }, 10s)) << "the walk never ended";
  EXPECT_TRUE(scene->gate.passed.load());
  EXPECT_TRUE(scene->walker.join(5000));
  if (trigger == Trigger::kStopAllReachesALoggingThread) {
    EXPECT_TRUE(scene->logging.join(5000));
    EXPECT_EQ(ENDED, scene->logging.getStatus());
  }
  if (hosted) zvReleaseThread(&scene->host);
  zvCloseMutex(scene->log);
  delete scene;
}

INSTANTIATE_TEST_SUITE_P(ZvThreadTest, SuspendingAWalkerTest,
                         testing::Values(Trigger::kStreamThatLogs, Trigger::kHostStatusReadsAnAtom,
                                         Trigger::kStopAllReachesALoggingThread, Trigger::kWalkWithoutMutex,
                                         Trigger::kWalkerSuspendsItself),
                         triggerName);

// Two walks at once whose host code takes the threads it visits out of the
// registry. The first walker takes `first` out and waits for the second
// walk, which holds it; the second walker takes `first` out too, which lets
// go of it, and then takes `second` out, which the first walk holds. The
// first walker must learn that `first` was let go of, or each walker waits
// for the other for good.
TEST(ZvThreadTest, WalkThatLetsGoOfAThreadWakesARemovalWaitingForIt) {
  // Shared with the walkers and leaked if they hang.
  struct Scene {
    VisitedHost first{-87};
    VisitedHost second{-86};
    std::atomic<int> arrived{0};
    std::atomic<int> firstWalker{0};
    std::atomic<int> walksOver{0};
  };
  auto* scene = new Scene;
  zvRegisterThread(&scene->first);
  zvRegisterThread(&scene->second);
  scene->first.onStatus = [scene] {
    const bool firstToArrive = scene->arrived.fetch_add(1) == 0;
    // Both walks have copied the registry once both are here.
    waitUntil([scene] { return scene->arrived.load() == 2; });
    if (firstToArrive)
      scene->firstWalker.store(zvtest::osThreadId());
    else
      waitUntil([scene] { return scene->firstWalker.load() != 0 && sleepsOnFutex(scene->firstWalker.load()); });
    zvReleaseThread(&scene->first);
  };
  scene->second.onStatus = [scene] { zvReleaseThread(&scene->second); };
  std::thread walkers[2];
  for (std::thread& walker : walkers)
    walker = std::thread([scene] {
      std::ostringstream out;
      std::unique_ptr<IThreadMonitor>(zvNewThreadMonitor())->dumpStatus(out);
      scene->walksOver.fetch_add(1);
    });
  if (!waitUntil([&] { return scene->walksOver.load() == 2; }, 10s)) {
    for (std::thread& walker : walkers) walker.detach();
    FAIL() << "the two walks wait for each other";
  }
  for (std::thread& walker : walkers) walker.join();
  EXPECT_EQ(0u, std::unique_ptr<IThreadMonitor>(zvNewThreadMonitor())->count());
  delete scene;
}

}  // namespace
