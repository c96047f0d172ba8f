// The thread monitor: the status report, the entry count and stopAll, over
// the process-wide registry. Host IThreads are registered under made-up
// negative ids, which no operating-system thread can have.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <zvSystem/sync.h>
#include <zvSystem/thread.h>

#include "test_support.h"

// Named (not anonymous) so the report's "Kind" column has a stable text.
namespace monitor_test {

using namespace std::chrono_literals;
using zvtest::waitUntil;

const std::string kHeader = "*** ******** CURRENT THREAD STATUS********* ***\n";
const std::string kFooter = "*** *************************************** ***\n";

// A running ZvThread that idles until stopped.
class Idler final : public ZvThread {
 public:
  ~Idler() override {
    quit_.store(true);
    if (getStatus() == SUSPENDING || getStatus() == SUSPENDED) resume();
    if (getStatus() != CREATED && !join(5000)) kill();
    if (getStatus() != CREATED) join(-1);
  }

  std::atomic<bool> bodyReturned{false};

 protected:
  void run() override {
    while (getStatus() != STOPPING && !quit_.load()) std::this_thread::sleep_for(200us);
    bodyReturned.store(true);
  }
  void setStatus(int code) override { status_.store(code); }

 private:
  std::atomic<bool> quit_{false};
};

// Records every stop the monitor asks for, in order.
class StopRecorder final : public zvtest::HostThread {
 public:
  StopRecorder(int id, std::vector<std::pair<int, int>>& log) : HostThread(id), log_(log) {}
  int stop(int milliseconds) override {
    log_.emplace_back(getId(), milliseconds);
    setStatus(STOPPING);
    return getStatus();
  }

 private:
  std::vector<std::pair<int, int>>& log_;
};

// Registers host threads for one scope and removes them again, so a failed
// assertion leaves no dangling pointer in the registry.
class Registration {
 public:
  explicit Registration(IThread& thread) : thread_(thread) { zvRegisterThread(&thread_); }
  ~Registration() { zvReleaseThread(&thread_); }
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;

 private:
  IThread& thread_;
};

std::string dump(IThreadMonitor& monitor) {
  std::ostringstream out;
  monitor.dumpStatus(out);
  return out.str();
}

std::string line(int id, const char* status, const char* kind) {
  return "ID: " + std::to_string(id) + "\tStatus: " + status + "\tKind: " + kind + "\n";
}

class ThreadMonitorTest : public testing::Test {
 protected:
  void SetUp() override {
    // The report and the walk cover the whole registry, so each case starts
    // from an empty one.
    ASSERT_EQ(monitor->count(), 0u);
  }

  std::unique_ptr<IThreadMonitor> monitor{zvNewThreadMonitor()};
};

TEST_F(ThreadMonitorTest, EmptyRegistryReportsTheBannersOnly) {
  EXPECT_EQ(dump(*monitor), kHeader + kFooter);
}

TEST_F(ThreadMonitorTest, ReportListsEveryEntryInAscendingIdWithItsStatusName) {
  struct Case {
    int id;
    int status;
    const char* name;
  };
  // Registered in this (unsorted) order; every status code, STARTING and
  // codes outside the table included.
  const std::vector<Case> cases = {
      {-5, RUNNING, "RUNNING"},     {-9, CREATED, "CREATED"}, {-2, STOPPING, "STOPPING"},
      {-30, SUSPENDING, "SUSPENDING"}, {-7, SUSPENDED, "SUSPENDED"}, {-12, ENDED, "ENDED"},
      {-3, STARTING, "UNKNOWN"},    {-4, -1, "UNKNOWN"},      {INT_MIN, 42, "UNKNOWN"},
  };
  std::vector<std::unique_ptr<zvtest::HostThread>> hosts;
  std::vector<std::unique_ptr<Registration>> registrations;
  for (const Case& c : cases) {
    hosts.push_back(std::make_unique<zvtest::HostThread>(c.id));
    hosts.back()->setStatus(c.status);
    registrations.push_back(std::make_unique<Registration>(*hosts.back()));
  }
  ASSERT_EQ(monitor->count(), cases.size());

  const std::string expected = kHeader + line(INT_MIN, "UNKNOWN", "zvtest::HostThread") +
                               line(-30, "SUSPENDING", "zvtest::HostThread") +
                               line(-12, "ENDED", "zvtest::HostThread") + line(-9, "CREATED", "zvtest::HostThread") +
                               line(-7, "SUSPENDED", "zvtest::HostThread") + line(-5, "RUNNING", "zvtest::HostThread") +
                               line(-4, "UNKNOWN", "zvtest::HostThread") + line(-3, "UNKNOWN", "zvtest::HostThread") +
                               line(-2, "STOPPING", "zvtest::HostThread") + kFooter;
  EXPECT_EQ(dump(*monitor), expected);

  // The status is read at report time, not at registration.
  hosts[0]->setStatus(ENDED);
  EXPECT_NE(dump(*monitor).find(line(-5, "ENDED", "zvtest::HostThread")), std::string::npos);
}

// The kind is the most derived class of the registered object, and a running
// ZvThread appears under its operating-system id.
TEST_F(ThreadMonitorTest, ReportNamesTheMostDerivedClassAndTheRealThreadId) {
  std::vector<std::pair<int, int>> stops;
  StopRecorder host(-1, stops);
  Registration registration(host);
  Idler idler;
  ASSERT_TRUE(idler.start(false));
  ASSERT_TRUE(waitUntil([&] { return idler.getStatus() == RUNNING; }, 2s));
  const int id = idler.getId();
  ASSERT_GT(id, 0);

  EXPECT_EQ(dump(*monitor), kHeader + line(-1, "RUNNING", "monitor_test::StopRecorder") +
                                line(id, "RUNNING", "monitor_test::Idler") + kFooter);
  ASSERT_EQ(idler.suspend(1000), SUSPENDED);
  EXPECT_EQ(dump(*monitor), kHeader + line(-1, "RUNNING", "monitor_test::StopRecorder") +
                                line(id, "SUSPENDED", "monitor_test::Idler") + kFooter);
  EXPECT_EQ(idler.resume(), RUNNING);
  EXPECT_EQ(idler.stop(2000), ENDED);
  EXPECT_EQ(dump(*monitor), kHeader + line(-1, "RUNNING", "monitor_test::StopRecorder") + kFooter);
}

// Each line end flushes, so a report interleaved with other output is never
// held back in a buffer.
TEST_F(ThreadMonitorTest, ReportFlushesAtEveryLineEnd) {
  class SyncRecorder : public std::stringbuf {
   public:
    std::vector<std::size_t> syncedAt;

   protected:
    int sync() override {
      syncedAt.push_back(str().size());
      return std::stringbuf::sync();
    }
  };
  zvtest::HostThread first(-20), second(-10);
  Registration one(first), two(second);

  SyncRecorder buffer;
  std::ostream out(&buffer);
  monitor->dumpStatus(out);
  const std::string text = buffer.str();
  std::vector<std::size_t> lineEnds;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (text[i] == '\n') lineEnds.push_back(i + 1);
  EXPECT_EQ(lineEnds.size(), 4u);
  EXPECT_EQ(buffer.syncedAt, lineEnds);
}

TEST_F(ThreadMonitorTest, CountFollowsTheRegistryAcrossMonitors) {
  zvtest::HostThread a(-3), b(-2), duplicate(-2);
  zvRegisterThread(&a);
  zvRegisterThread(&b);
  zvRegisterThread(&duplicate);
  EXPECT_EQ(monitor->count(), 2u);

  // Monitors keep nothing: deleting one leaves the registry as it was.
  monitor.reset(zvNewThreadMonitor());
  EXPECT_EQ(monitor->count(), 2u);

  zvReleaseThread(&duplicate);
  EXPECT_EQ(monitor->count(), 1u);
  zvReleaseThread(&duplicate);
  EXPECT_EQ(monitor->count(), 1u);
  zvReleaseThread(&a);
  EXPECT_EQ(monitor->count(), 0u);

  Idler idler;
  ASSERT_TRUE(idler.start(false));
  ASSERT_TRUE(waitUntil([&] { return idler.getStatus() == RUNNING; }, 2s));
  EXPECT_EQ(monitor->count(), 1u);
  EXPECT_EQ(idler.stop(2000), ENDED);
  EXPECT_EQ(monitor->count(), 0u);
}

TEST_F(ThreadMonitorTest, StopAllOnAnEmptyRegistryReturnsAtOnce) {
  const auto began = std::chrono::steady_clock::now();
  monitor->stopAll();
  EXPECT_LT(std::chrono::steady_clock::now() - began, 1s);
  EXPECT_EQ(dump(*monitor), kHeader + kFooter);
}

TEST_F(ThreadMonitorTest, StopAllAsksEveryEntryInAscendingIdOrder) {
  std::vector<std::pair<int, int>> stops;
  StopRecorder c(-4, stops), a(-40, stops), b(-8, stops);
  Registration rc(c), ra(a), rb(b);
  monitor->stopAll();
  const std::vector<std::pair<int, int>> expected = {{-40, 3000}, {-8, 3000}, {-4, 3000}};
  EXPECT_EQ(stops, expected);
  EXPECT_EQ(dump(*monitor), kHeader + line(-40, "STOPPING", "monitor_test::StopRecorder") +
                                line(-8, "STOPPING", "monitor_test::StopRecorder") +
                                line(-4, "STOPPING", "monitor_test::StopRecorder") + kFooter);
}

// Only a RUNNING ZvThread is asked to stop and waited for; a suspended one
// is left as it is and costs no wait.
TEST_F(ThreadMonitorTest, StopAllLeavesASuspendedThreadAlone) {
  Idler idler;
  ASSERT_TRUE(idler.start(false));
  ASSERT_TRUE(waitUntil([&] { return idler.getStatus() == RUNNING; }, 2s));
  ASSERT_EQ(idler.suspend(1000), SUSPENDED);

  const auto began = std::chrono::steady_clock::now();
  monitor->stopAll();
  EXPECT_LT(std::chrono::steady_clock::now() - began, 1s);
  EXPECT_EQ(idler.getStatus(), SUSPENDED);
  EXPECT_EQ(idler.resume(), RUNNING);
  EXPECT_EQ(idler.stop(2000), ENDED);
}

// The walk keeps the threads it copied in the registry until it is over:
// the stopped thread's body returns during the walk, but the thread cannot
// get past its removal from the registry, and so cannot reach ENDED, until
// stopAll is over. This costs the full 3000 ms of the stop's wait.
TEST_F(ThreadMonitorTest, StopAllStopsARunningThreadWhichEndsAfterTheWalk) {
  Idler idler;
  ASSERT_TRUE(idler.start(false));
  ASSERT_TRUE(waitUntil([&] { return idler.getStatus() == RUNNING; }, 2s));

  std::atomic<bool> walkOver{false};
  std::atomic<int> statusDuringWalk{-1};
  std::atomic<bool> observedDuringWalk{false};
  std::thread observer([&] {
    if (!waitUntil([&] { return idler.bodyReturned.load(); }, 5s)) return;
    const int status = idler.getStatus();
    // Read after the status: if the walk was still on then, the status was
    // read during it.
    if (!walkOver.load()) {
      statusDuringWalk.store(status);
      observedDuringWalk.store(true);
    }
  });
  monitor->stopAll();
  walkOver.store(true);
  observer.join();

  EXPECT_TRUE(idler.bodyReturned.load());
  if (observedDuringWalk.load()) {
    EXPECT_EQ(statusDuringWalk.load(), STOPPING);
  }
  EXPECT_TRUE(idler.join(2000));
  EXPECT_EQ(idler.getStatus(), ENDED);
  EXPECT_EQ(monitor->count(), 0u);
}

// A host thread whose callbacks take a framework lock and ask the registry
// who is calling, as a host's own bookkeeping might.
class LockingHost final : public zvtest::HostThread {
 public:
  LockingHost(int id, ZvHandle mutex) : HostThread(id), mutex_(mutex) {}
  int getStatus() override {
    touch();
    return HostThread::getStatus();
  }
  int stop(int) override {
    touch();
    setStatus(STOPPING);
    return HostThread::getStatus();
  }
  std::atomic<int> calls{0};

 private:
  void touch() {
    if (zvWaitForMutex(mutex_, 1000) && zvReleaseMutex(mutex_) && zvGetCurrentThreadId() != 0) calls.fetch_add(1);
  }
  ZvHandle mutex_;
};

// The callbacks run inside the monitor's walk; the lookups they cause on
// the walking thread must not deadlock on it.
TEST_F(ThreadMonitorTest, CallbacksMayUseTheRegistryDuringTheWalk) {
  // Shared with the walking thread and leaked if the walk hangs, since the
  // stuck thread would still be using it.
  struct Walk {
    ZvHandle mutex = zvCreateMutex();
    LockingHost host{-6, mutex};
    Registration registration{host};
    std::unique_ptr<IThreadMonitor> monitor{zvNewThreadMonitor()};
    std::string report;
    std::atomic<bool> done{false};
  };
  auto* walk = new Walk;
  std::thread walker([walk] {
    std::ostringstream out;
    walk->monitor->dumpStatus(out);
    walk->monitor->stopAll();
    walk->report = out.str();
    walk->done.store(true);
  });
  if (!waitUntil([&] { return walk->done.load(); }, 3s)) {
    walker.detach();
    FAIL() << "the monitor's walk deadlocked on a callback that takes a framework lock";
  }
  walker.join();
  EXPECT_EQ(walk->report, kHeader + line(-6, "RUNNING", "monitor_test::LockingHost") + kFooter);
  EXPECT_EQ(walk->host.calls.load(), 2);
  EXPECT_EQ(walk->host.getStatus(), STOPPING);
  const ZvHandle mutex = walk->mutex;
  delete walk;
  zvCloseMutex(mutex);
}

}  // namespace monitor_test
