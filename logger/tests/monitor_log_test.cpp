// The thread monitor writing into the log, as a watchdog does: its report
// and its stopAll meet threads that log at the same moment, and a walker may
// be terminated in the middle of its report. Each scene holds one thread at
// a chosen point inside the logging path, so the moment where a walk and a
// logging thread meet is reached every time rather than by luck.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <sstream>
#include <streambuf>
#include <string>
#include <thread>

#include <zvLogger/zvLogger.h>
#include <zvSystem/thread.h>

#include "test_support.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

// Named (not anonymous) so the report's "Kind" column has a stable text.
namespace monitor_log_test {

using namespace std::chrono_literals;

template <class Condition>
bool waitUntil(Condition condition, std::chrono::milliseconds limit = 10s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= until) return condition();
    std::this_thread::sleep_for(200us);
  }
  return true;
}

// Threads left stuck in the registry or the logger keep the process from
// ending (the logger's exit handler waits for the same locks), so a scene
// that deadlocked ends the process here, failed.
[[noreturn]] void endStuckProcess(const char* what) {
  std::fprintf(stderr, "FAILED: %s\n", what);
  std::fflush(stderr);
  _exit(1);
}

void ignoreLeaksOfThisThread() {
#if defined(__SANITIZE_ADDRESS__)
  __lsan_disable();
#endif
}

// Sends every flushed line to the root logger as one event; `beforeSend`
// runs first, on the writing thread, holding no lock.
class LogLines final : public std::stringbuf {
 public:
  std::function<void()> beforeSend;

 protected:
  int sync() override {
    if (beforeSend) beforeSend();
    std::string text = str();
    str("");
    if (!text.empty() && text.back() == '\n') text.pop_back();
    sendAndDisposeMsg(nullptr, new LogEvent(INFO, text));
    return 0;
  }
};

// Holds the first event that starts with "busy", once armed, inside the
// logging path (global mutex held, the appender's mutex not yet taken)
// until `open`.
class HoldingFilter final : public ILogFilter {
 public:
  HoldingFilter(std::atomic<bool>& armed, std::atomic<bool>& holding, std::atomic<bool>& open)
      : armed_(armed), holding_(holding), open_(open) {}
  ILogEvent* filter(ILogEvent* event) override {
    if (armed_.load() && std::string(event->getText()).rfind("busy", 0) == 0 && !held_.exchange(true)) {
      holding_.store(true);
      waitUntil([this] { return open_.load(); });
    }
    return event;
  }

 private:
  std::atomic<bool> held_{false};
  std::atomic<bool>& armed_;
  std::atomic<bool>& holding_;
  std::atomic<bool>& open_;
};

// Runs `body` as its thread body; its status changes are stored plainly.
class Watchdog final : public ZvThread {
 public:
  ~Watchdog() override {
    if (getStatus() != CREATED && getStatus() != ENDED) kill();
  }
  std::function<void()> body;
  std::atomic<bool> done{false};

 protected:
  void run() override {
    body();
    done.store(true);
  }
  void setStatus(int code) override { status_.store(code); }
};

// Logs while it runs and logs each status change before storing it. The
// first STOPPING raises `stopping` before it logs.
class Worker final : public ZvThread {
 public:
  Worker(int number, std::atomic<bool>& stopping) : number_(number), stopping_(stopping) {}
  ~Worker() override {
    if (getStatus() != CREATED && getStatus() != ENDED) kill();
  }
  std::atomic<bool> up{false};

 protected:
  void run() override {
    up.store(true);
    while (getStatus() == RUNNING) {
      sendAndDisposeMsg(nullptr, new LogEvent(INFO, "busy worker " + std::to_string(number_)));
      std::this_thread::sleep_for(1ms);
    }
  }
  void setStatus(int code) override {
    if (code == STOPPING) stopping_.store(true);
    const std::string change = "worker " + std::to_string(number_) + " status " + std::to_string(code);
    sendAndDisposeMsg(nullptr, new LogEvent(INFO, change));
    status_.store(code);
  }

 private:
  const int number_;
  std::atomic<bool>& stopping_;
};

class MonitorLogTest : public zvtest::LoggingTest {
 protected:
  void SetUp() override {
    LoggingTest::SetUp();
    appender_ = newAppender("TxtAppender", "monitorLog", dir_.file("monitor.log").c_str());
    ASSERT_NE(appender_, nullptr);
    appender_->setFields(LogField::Entry);
    ASSERT_TRUE(appender_->setFilter(new HoldingFilter(armed, holding, open)));
  }

  std::string log() const { return zvtest::readFile(dir_.file("monitor.log")); }

  std::atomic<bool> armed{true};
  std::atomic<bool> holding{false};
  std::atomic<bool> open{false};
  std::unique_ptr<IThreadMonitor> monitor{zvNewThreadMonitor()};

 private:
  zvtest::TempDir dir_;
  IAppender* appender_ = nullptr;
};

std::string line(int id, const char* status, const char* kind) {
  return "ID: " + std::to_string(id) + "\tStatus: " + status + "\tKind: " + kind + "\n";
}

const std::string kHeader = "*** ******** CURRENT THREAD STATUS********* ***\n";
const std::string kFooter = "*** *************************************** ***\n";
const char* const kWatchdog = "monitor_log_test::Watchdog";

// Another thread holds the logger's global mutex while the watchdog's
// report asks for it; that thread's next thread-aware wait (the appender's
// mutex) must not wait for the report.
class ReportWhileAnotherThreadLogs : public MonitorLogTest, public testing::WithParamInterface<bool> {};

TEST_P(ReportWhileAnotherThreadLogs, ReportReachesTheLog) {
  const bool registeredLogger = GetParam();
  std::atomic<bool> go{false};
  std::atomic<bool> reportLogging{false};
  auto* watchdog = new Watchdog;
  auto* lines = new LogLines;
  lines->beforeSend = [&] { reportLogging.store(true); };
  watchdog->body = [&] {
    waitUntil([&] { return go.load(); });
    std::ostream out(lines);
    monitor->dumpStatus(out);
  };
  ASSERT_TRUE(watchdog->start(false));
  ASSERT_TRUE(waitUntil([&] { return watchdog->getStatus() == RUNNING; }));
  const int watchdogId = watchdog->getId();

  // Holds the global mutex in the filter until the report asks for it.
  std::atomic<bool> sent{false};
  const auto logOnce = [&] {
    sendAndDisposeMsg(nullptr, new LogEvent(INFO, "busy line"));
    sent.store(true);
  };
  std::thread plain;
  Watchdog registered;
  int registeredId = 0;
  if (registeredLogger) {
    registered.body = logOnce;
    ASSERT_TRUE(registered.start(false));
    ASSERT_TRUE(waitUntil([&] { return registered.getStatus() == RUNNING; }));
    registeredId = registered.getId();
  } else {
    plain = std::thread(logOnce);
  }
  ASSERT_TRUE(waitUntil([&] { return holding.load(); }));
  go.store(true);
  ASSERT_TRUE(waitUntil([&] { return reportLogging.load(); }));
  open.store(true);

  if (!waitUntil([&] { return watchdog->done.load() && sent.load(); }))
    endStuckProcess("the report and the logging thread deadlocked");
  if (plain.joinable()) plain.join();
  EXPECT_TRUE(registered.getStatus() == CREATED || registered.join(5000));
  EXPECT_TRUE(watchdog->join(5000));

  // The logging thread's line, then the whole report in ascending id order.
  std::string expected = "busy line\n" + kHeader;
  if (registeredLogger && registeredId < watchdogId) expected += line(registeredId, "RUNNING", kWatchdog);
  expected += line(watchdogId, "RUNNING", kWatchdog);
  if (registeredLogger && registeredId > watchdogId) expected += line(registeredId, "RUNNING", kWatchdog);
  EXPECT_EQ(expected + kFooter, log());
  delete watchdog;
  delete lines;
}

INSTANTIATE_TEST_SUITE_P(MonitorLogTest, ReportWhileAnotherThreadLogs, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? "RegisteredLogger" : "UnregisteredLogger";
                         });

// stopAll from a watchdog over workers whose bodies and status changes log.
// A worker's body returns once it sees STOPPING, but it leaves the registry
// only once the walk is over, so each costs stop's full 3000 ms.
TEST_F(MonitorLogTest, StopAllOverWorkersThatLogReturns) {
  std::atomic<bool> stopping{false};
  armed.store(false);
  auto* first = new Worker(1, stopping);
  auto* second = new Worker(2, stopping);
  ASSERT_TRUE(first->start(false));
  ASSERT_TRUE(second->start(false));
  ASSERT_TRUE(waitUntil([&] { return first->up.load() && second->up.load(); }));
  // One worker holds the global mutex in the filter until the first status
  // change asks for it.
  armed.store(true);
  ASSERT_TRUE(waitUntil([&] { return holding.load(); }));

  std::atomic<bool> walkOver{false};
  std::thread watchdog([&] {
    monitor->stopAll();
    walkOver.store(true);
  });
  ASSERT_TRUE(waitUntil([&] { return stopping.load(); }));
  open.store(true);

  // Two running workers at 3000 ms each, with room for a loaded machine.
  if (!waitUntil([&] { return walkOver.load(); }, 30s)) endStuckProcess("stopAll deadlocked with logging workers");
  watchdog.join();
  EXPECT_TRUE(first->join(5000));
  EXPECT_TRUE(second->join(5000));
  EXPECT_EQ(ENDED, first->getStatus());
  EXPECT_EQ(ENDED, second->getStatus());
  EXPECT_EQ(0u, monitor->count());
  const std::string text = log();
  for (const char* change : {"worker 1 status 2\n", "worker 2 status 2\n", "worker 1 status 5\n",
                             "worker 2 status 5\n"})
    EXPECT_NE(text.find(change), std::string::npos) << change;
  delete first;
  delete second;
}

// terminate(1000) of a watchdog in the middle of its report into the log:
// the watchdog holds no framework lock between two lines, so the terminate
// gets its own lock; it must then end it, and whatever the report held must
// come free.
TEST_F(MonitorLogTest, TerminatingTheWalkerMidReportEndsIt) {
  std::atomic<bool> atGate{false};
  std::atomic<bool> gateOpen{false};
  auto* lines = new LogLines;
  // The first entry line waits before it is sent.
  auto* sentLines = new std::atomic<int>(0);
  lines->beforeSend = [&atGate, &gateOpen, sentLines] {
    if (sentLines->fetch_add(1) == 1) {
      atGate.store(true);
      waitUntil([&] { return gateOpen.load(); });
    }
  };
  // Registered before the watchdog's walk, so the walk holds it.
  auto* held = new Watchdog;
  std::atomic<bool> heldGo{false};
  held->body = [&heldGo] { waitUntil([&] { return heldGo.load(); }, 60s); };
  ASSERT_TRUE(held->start(false));
  ASSERT_TRUE(waitUntil([&] { return held->getStatus() == RUNNING; }));

  auto* watchdog = new Watchdog;
  watchdog->body = [this, lines] {
    // What the report has in hand when it is ended stays unfreed.
    ignoreLeaksOfThisThread();
    std::ostream out(lines);
    monitor->dumpStatus(out);
  };
  ASSERT_TRUE(watchdog->start(false));
  ASSERT_TRUE(waitUntil([&] { return atGate.load(); }));

  std::atomic<int> outcome{-1};
  std::thread terminator([&] { outcome.store(watchdog->terminate(1000)); });
  const bool endedAtTheGate = waitUntil([&] { return outcome.load() != -1; }, 5s);
  // Let the report go on to its next framework lock.
  gateOpen.store(true);
  if (!waitUntil([&] { return outcome.load() != -1; }, 5s)) endStuckProcess("terminate of the walker never returned");
  terminator.join();
  EXPECT_TRUE(endedAtTheGate) << "terminate waited for the walk to go on";
  EXPECT_EQ(ENDED, outcome.load());
  EXPECT_TRUE(watchdog->join(5000));
  EXPECT_FALSE(watchdog->done.load()) << "the terminated watchdog ran on";

  // The thread its walk held leaves the registry when its body returns.
  heldGo.store(true);
  if (!waitUntil([&] { return held->getStatus() == ENDED; }, 5s))
    endStuckProcess("a thread held by the terminated walk could not leave the registry");
  EXPECT_TRUE(held->join(5000));
  EXPECT_EQ(0u, monitor->count());

  // The log and the registry still work.
  std::ostringstream report;
  monitor->dumpStatus(report);
  EXPECT_EQ(kHeader + kFooter, report.str());
  EXPECT_TRUE(sendAndDisposeMsg(nullptr, new LogEvent(INFO, "after")));
  EXPECT_NE(log().find(kHeader), std::string::npos);
  EXPECT_NE(log().find("after\n"), std::string::npos);
  delete held;
  delete watchdog;
  // `lines` and `sentLines` were in use on the watchdog's stack when it was
  // ended; the stream that used them is gone with it.
  delete lines;
  delete sentLines;
}

}  // namespace monitor_log_test
