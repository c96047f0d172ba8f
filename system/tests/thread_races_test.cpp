// Races between a thread's own moves and the requests of other threads:
// kill against suspension and start, resume against a slow suspension, a
// suspension asked while the thread walks the registry, walks that meet
// registrations and removals, and atoms whose mutex a killed thread
// abandoned. Each test repeats the race many times;
// with the races handled every repetition passes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <zvSystem/atoms.h>
#include <zvSystem/sync.h>
#include <zvSystem/thread.h>

#include "test_support.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

using namespace std::chrono_literals;
using zvtest::waitUntil;

using zvtest::TestThread;

// Spins until stopped; `up` tells that the body runs.
class Spinner : public TestThread {
 public:
  std::atomic<bool> up{false};

 protected:
  void run() override {
    up.store(true);
    while (getStatus() != STOPPING) {
    }
  }
};

std::size_t registeredThreads() {
  std::unique_ptr<IThreadMonitor> monitor(zvNewThreadMonitor());
  return monitor->count();
}

TEST(ThreadRaces, KillOfASuspendedThreadAlwaysReturns) {
  for (zvtest::Rounds round(1000); round.next();) {
    const int i = round.index();
    Spinner thread;
    ASSERT_TRUE(thread.start(false));
    ASSERT_TRUE(waitUntil([&] { return thread.up.load(); }));
    ASSERT_EQ(SUSPENDED, thread.suspend(1000));
    ASSERT_TRUE(thread.kill()) << "iteration " << i;
    ASSERT_EQ(ENDED, thread.getStatus());
  }
}

TEST(ThreadRaces, KillRightAfterStartLeavesNothingRegistered) {
  const std::size_t before = registeredThreads();
  for (zvtest::Rounds round(4000); round.next();) {
    const int i = round.index();
    auto thread = std::make_unique<Spinner>();
    ASSERT_TRUE(thread->start(false));
    // Sweeps the kill across the new thread's first steps.
    const auto until = std::chrono::steady_clock::now() + std::chrono::nanoseconds((i % 200) * 250);
    while (std::chrono::steady_clock::now() < until) {
    }
    ASSERT_TRUE(thread->kill());
    ASSERT_EQ(ENDED, thread->getStatus());
    // Deleting is allowed now; an entry left behind would dangle.
    thread.reset();
    ASSERT_EQ(before, registeredThreads()) << "iteration " << i;
  }
  std::ostringstream report;
  std::unique_ptr<IThreadMonitor>(zvNewThreadMonitor())->dumpStatus(report);
}

// Returns at once.
class Brief : public TestThread {
 protected:
  void run() override {}
};

TEST(ThreadRaces, RequestsAtTheMomentTheBodyReturnsLeaveItEnded) {
  for (zvtest::Rounds round(2000); round.next();) {
    const int i = round.index();
    Brief thread;
    ASSERT_TRUE(thread.start(false));
    // Suspend, resume and stop race the body's own move to ENDED; whatever
    // they read, none may store over it.
    while (thread.getId() != 0 || thread.getStatus() != ENDED) {
      thread.suspend(0);
      thread.resume();
      thread.stop(0);
    }
    ASSERT_TRUE(thread.join(-1));
    ASSERT_EQ(ENDED, thread.getStatus()) << "iteration " << i;
  }
}

// Takes and gives back a framework mutex in a loop; storing SUSPENDED takes
// a while, as a derived class that logs status changes might.
class SlowToSuspend : public TestThread {
 public:
  explicit SlowToSuspend(ZvHandle mutex) : mutex_(mutex) {}
  std::atomic<long> loops{0};

 protected:
  void run() override {
    while (getStatus() != STOPPING) {
      zvWaitForMutex(mutex_, -1);
      zvReleaseMutex(mutex_);
      loops.fetch_add(1);
    }
  }
  void setStatus(int code) override {
    if (code == SUSPENDED) std::this_thread::sleep_for(200us);
    TestThread::setStatus(code);
  }

 private:
  ZvHandle mutex_;
};

// Once resume() returned, nothing may suspend the thread again, also not a
// suspension that was storing SUSPENDED while resume() ran. That slower
// store may show for as long as its setStatus takes (setStatus runs with no
// lock of the layer held, so resume() cannot wait for it without risking a
// deadlock with host code), but the last decision is what stays stored, and
// the thread runs.
TEST(ThreadRaces, ResumeIsNeverLostToASuspensionUnderWay) {
  ZvHandle mutex = zvCreateMutex();
  {
    SlowToSuspend thread(mutex);
    ASSERT_TRUE(thread.start(false));
    ASSERT_TRUE(waitUntil([&] { return thread.loops.load() > 0; }));
    for (zvtest::Rounds round(1000); round.next();) {
      const int i = round.index();
      thread.suspend(0);
      ASSERT_EQ(RUNNING, thread.resume()) << "iteration " << i;
      ASSERT_TRUE(waitUntil([&] { return thread.getStatus() == RUNNING; })) << "iteration " << i;
      const long seen = thread.loops.load();
      ASSERT_TRUE(waitUntil([&] { return thread.loops.load() > seen; })) << "iteration " << i;
      ASSERT_EQ(RUNNING, thread.getStatus()) << "iteration " << i;
    }
    EXPECT_EQ(ENDED, thread.stop(5000));
  }
  zvCloseMutex(mutex);
}

// A host thread whose status is read under a framework mutex, held until
// the test lets it go.
class GuardedHost : public zvtest::HostThread {
 public:
  GuardedHost(int id, ZvHandle mutex) : HostThread(id), mutex_(mutex) {}
  int getStatus() override {
    zvWaitForMutex(mutex_, -1);
    reading.store(true);
    waitUntil([this] { return release.load(); });
    zvReleaseMutex(mutex_);
    return RUNNING;
  }
  std::atomic<bool> reading{false};
  std::atomic<bool> release{false};

 private:
  ZvHandle mutex_;
};

class Reporter : public TestThread {
 public:
  std::atomic<bool> reported{false};

 protected:
  void run() override {
    std::ostringstream out;
    std::unique_ptr<IThreadMonitor>(zvNewThreadMonitor())->dumpStatus(out);
    reported.store(true);
    while (getStatus() != STOPPING) std::this_thread::sleep_for(1ms);
  }
};

TEST(ThreadRaces, WalkerSuspendedInItsLastReleaseHoldsUpOnlyRemovalsOfWhatItWalks) {
  ZvHandle guard = zvCreateMutex();
  GuardedHost host(-77, guard);
  zvRegisterThread(&host);
  {
    Reporter reporter;
    ASSERT_TRUE(reporter.start(false));
    // The reporter walks the registry and, inside the walk, holds a
    // framework mutex in the host's getStatus.
    ASSERT_TRUE(waitUntil([&] { return host.reading.load(); }));
    EXPECT_EQ(SUSPENDING, reporter.suspend(20));
    host.release.store(true);
    EXPECT_TRUE(waitUntil([&] { return reporter.getStatus() == SUSPENDED; }));

    // Its last release came inside the walk, and it parked there. The walk
    // holds no lock: every other thread-aware wait goes on.
    auto unrelated = std::async(std::launch::async, [] {
      ZvHandle mutex = zvCreateMutex();
      const bool locked = zvWaitForMutex(mutex, 0) && zvReleaseMutex(mutex);
      zvCloseMutex(mutex);
      return locked;
    });
    EXPECT_EQ(std::future_status::ready, unrelated.wait_for(5s)) << "a thread-aware wait waited for the walk";
    // Only taking the host out of the registry waits, since the parked walk
    // may still call it; it goes on once the walk is over.
    auto removal = std::async(std::launch::async, [&] { return zvReleaseThread(&host); });
    EXPECT_EQ(std::future_status::timeout, removal.wait_for(100ms));
    EXPECT_FALSE(reporter.reported.load());
    EXPECT_EQ(RUNNING, reporter.resume());
    EXPECT_EQ(std::future_status::ready, removal.wait_for(5s));
    EXPECT_TRUE(waitUntil([&] { return reporter.reported.load(); }));
    if (unrelated.wait_for(5s) == std::future_status::ready) {
      EXPECT_TRUE(unrelated.get());
    }
    reporter.stop(5000);
    EXPECT_TRUE(reporter.join(5000));
  }
  zvReleaseThread(&host);
  zvCloseMutex(guard);
}

// Reports over and over until told to stop, checking each report's frame.
class RepeatedReporter : public TestThread {
 public:
  explicit RepeatedReporter(std::atomic<bool>& over) : over_(over) {}
  std::atomic<long> reports{0};
  std::atomic<long> malformed{0};

 protected:
  void run() override {
    std::unique_ptr<IThreadMonitor> monitor(zvNewThreadMonitor());
    while (!over_.load()) {
      std::ostringstream out;
      monitor->dumpStatus(out);
      const std::string text = out.str();
      if (text.rfind("*** ******** CURRENT THREAD STATUS********* ***\n", 0) != 0 ||
          text.find("*** *************************************** ***\n") + 48 != text.size())
        malformed.fetch_add(1);
      reports.fetch_add(1);
    }
  }

 private:
  std::atomic<bool>& over_;
};

// Takes and gives back a framework mutex as its whole body.
class ShortLived : public TestThread {
 public:
  explicit ShortLived(ZvHandle mutex) : mutex_(mutex) {}

 protected:
  void run() override {
    if (zvWaitForMutex(mutex_, -1)) zvReleaseMutex(mutex_);
  }

 private:
  ZvHandle mutex_;
};

// Reports run without a break while host threads are registered and
// released, each object deleted the moment its release returns, and
// ZvThreads start and end, each deleted the moment it has ended. A walk may
// never call a thread after its removal has returned (AddressSanitizer sees
// that), nor hold up anyone for longer than it walks.
TEST(ThreadRaces, WalksMeetRegistrationsAndRemovalsOfThreadsDeletedAtOnce) {
  std::atomic<bool> over{false};
  std::atomic<long> registrations{0};
  std::atomic<long> shortLived{0};
  ZvHandle mutex = zvCreateMutex();
  RepeatedReporter first(over), second(over);
  ASSERT_TRUE(first.start(false));
  ASSERT_TRUE(second.start(false));
  std::vector<std::thread> threads;
  // One reporter that is not registered itself.
  threads.emplace_back([&] {
    std::unique_ptr<IThreadMonitor> monitor(zvNewThreadMonitor());
    while (!over.load()) {
      std::ostringstream out;
      monitor->dumpStatus(out);
    }
  });
  for (int registrar = 1; registrar <= 2; ++registrar)
    threads.emplace_back([&, registrar] {
      for (int i = 0; !over.load(); ++i) {
        auto host = std::make_unique<zvtest::HostThread>(-registrar * 10000000 - i % 10000000);
        zvRegisterThread(host.get());
        zvReleaseThread(host.get());
        host.reset();
        registrations.fetch_add(1);
      }
    });
  threads.emplace_back([&] {
    while (!over.load()) {
      auto thread = std::make_unique<ShortLived>(mutex);
      thread->start(true);
      thread.reset();
      shortLived.fetch_add(1);
    }
  });

  std::this_thread::sleep_for(zvtest::stressDuration("ZV_STRESS_SECONDS", 1));
  over.store(true);
  for (std::thread& thread : threads) thread.join();
  EXPECT_TRUE(first.join(10000));
  EXPECT_TRUE(second.join(10000));
  EXPECT_GT(first.reports.load() + second.reports.load(), 0);
  EXPECT_EQ(0, first.malformed.load() + second.malformed.load());
  EXPECT_GT(registrations.load(), 0);
  EXPECT_GT(shortLived.load(), 0);
  EXPECT_EQ(0u, registeredThreads());
  zvCloseMutex(mutex);
}

#if defined(__SANITIZE_ADDRESS__)
using LeaksIgnored = __lsan::ScopedDisabler;
#else
struct [[maybe_unused]] LeaksIgnored {};
#endif

// Adds in a loop until it is killed, usually inside an add.
class Adder : public TestThread {
 public:
  explicit Adder(IEnumAtom* atom) : atom_(atom) {}
  std::atomic<bool> up{false};

 protected:
  void run() override {
    up.store(true);
    for (;;) atom_->add(1);
  }

 private:
  IEnumAtom* atom_;
};

TEST(ThreadRaces, AtomsRecoverAMutexAbandonedInsideAnOperation) {
  for (int trial = 0; trial < 20; ++trial) {
    std::unique_ptr<IEnumAtom> atom;
    std::unique_ptr<Adder> adder;
    {
      // A thread killed inside an operation never drops the references it
      // held to the mutexes it was using (the atom's, its own lock), so
      // those outlive their owners.
      LeaksIgnored ignored;
      atom.reset(zvNewAtomicStatus());
      adder = std::make_unique<Adder>(atom.get());
    }
    ASSERT_TRUE(adder->start(false));
    ASSERT_TRUE(waitUntil([&] { return atom->get() > 100; }));
    ASSERT_TRUE(adder->kill());
    adder.reset();
    // Whoever inherits the abandoned mutex gives it back, so every later
    // operation, on any thread, completes.
    atom->get();
    auto other = std::async(std::launch::async, [&] { return atom->add(0); });
    ASSERT_EQ(std::future_status::ready, other.wait_for(5s)) << "trial " << trial;
    EXPECT_EQ(atom->get(), other.get());
  }
}

}  // namespace
