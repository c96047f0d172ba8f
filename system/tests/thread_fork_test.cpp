// Forked children of a process whose threads use the registry: the child
// has only the forking thread, and it goes on using the layer (thread-aware
// waits and releases, registration, its own ZvThread's end) whatever the
// parent's other threads were doing in the registry at the moment of the
// fork.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include <zvSystem/sync.h>
#include <zvSystem/thread.h>

#include "test_support.h"

namespace {

using namespace std::chrono_literals;
using zvtest::sleepsOnFutex;
using zvtest::waitUntil;

// What a child that got through exits with; anything else names the step
// that failed.
constexpr int kChildDone = 42;

// The child's exit code, or -1 when it had not exited within `limit` (it is
// then killed).
int exitCodeWithin(pid_t child, std::chrono::milliseconds limit) {
  int status = 0;
  const bool exited = waitUntil([&] { return waitpid(child, &status, WNOHANG) == child; }, limit);
  if (!exited) {
    ::kill(child, SIGKILL);
    waitpid(child, &status, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Thread-aware waits and releases on a mutex of the child's own.
bool mutexWorks() {
  ZvHandle mutex = zvCreateMutex();
  if (!mutex) return false;
  const bool locked = zvWaitForMutex(mutex, 1000);
  const bool released = locked && zvReleaseMutex(mutex);
  zvCloseMutex(mutex);
  return released;
}

// A registered host thread whose getStatus holds a monitor walk up until
// released; registered under a negative id, so the walk reaches it first.
class WalkHolder final : public zvtest::HostThread {
 public:
  WalkHolder() : HostThread(-7) {}
  int getStatus() override {
    inWalk.store(true);
    waitUntil([this] { return release.load(); }, 60s);
    return RUNNING;
  }
  std::atomic<bool> inWalk{false};
  std::atomic<bool> release{false};
};

// Forks from its body when told; in the child it uses the layer, starts a
// thread of its own where the sanitizer allows threads after a fork, and
// returns, so that the child exits with kChildDone once the thread's end
// (its removal from the registry) is through.
class ForkingThread final : public zvtest::TestThread {
 public:
  std::atomic<bool> running{false};
  std::atomic<bool> forkNow{false};
  std::atomic<pid_t> child{0};

 protected:
  void run() override {
    running.store(true);
    waitUntil([this] { return forkNow.load(); }, 60s);
    const pid_t pid = fork();
    if (pid != 0) {
      child.store(pid);
      return;
    }
    inChild = true;
    // The child's registry holds this thread, under its id in the child,
    // and nothing of the parent's other threads.
    if (zvGetCurrentThread() != this || getId() != zvtest::osThreadId()) _exit(2);
    std::unique_ptr<IThreadMonitor> monitor(zvNewThreadMonitor());
    if (monitor->count() != 1) _exit(3);
    std::ostringstream report;
    monitor->dumpStatus(report);
    if (report.str().find("ID: " + std::to_string(getId()) + "\t") == std::string::npos) _exit(4);
    if (!mutexWorks()) _exit(5);
#if !defined(__SANITIZE_THREAD__)
    // ThreadSanitizer ends a child that starts threads after a fork of a
    // process with several.
    {
      class Helper final : public zvtest::TestThread {
       public:
        bool worked = false;

       protected:
        void run() override { worked = mutexWorks() && zvGetCurrentThread() == this; }
      } helper;
      if (!helper.start(false) || !helper.join(5000) || !helper.worked) _exit(6);
    }
    if (monitor->count() != 1) _exit(7);
#endif
  }

  void setStatus(int code) override {
    TestThread::setStatus(code);
    if (inChild && code == ENDED) _exit(kChildDone);
  }

 private:
  bool inChild = false;
};

// A registered thread whose body forks while another thread's monitor walk
// holds it: the child drops the walk, which it has no thread for.
TEST(ThreadForkTest, ChildOfAThreadThatAWalkHoldsGoesOnAndEnds) {
  WalkHolder holder;
  ASSERT_NE(zvRegisterThread(&holder), 0);
  ForkingThread forking;
  ASSERT_TRUE(forking.start(false));
  ASSERT_TRUE(waitUntil([&] { return forking.running.load(); }));

  std::unique_ptr<IThreadMonitor> monitor(zvNewThreadMonitor());
  std::ostringstream report;
  std::thread walker([&] { monitor->dumpStatus(report); });
  ASSERT_TRUE(waitUntil([&] { return holder.inWalk.load(); }));

  forking.forkNow.store(true);
  const bool forked = waitUntil([&] { return forking.child.load() != 0; });
  const int code = forked ? exitCodeWithin(forking.child.load(), 20s) : -2;

  holder.release.store(true);
  walker.join();
  EXPECT_TRUE(forking.join(10000));
  zvReleaseThread(&holder);
  ASSERT_TRUE(forked);
  EXPECT_EQ(code, kChildDone);
  EXPECT_NE(report.str().find("ID: -7\t"), std::string::npos);
}

// A host thread whose getId stands still, when armed, inside its own
// registration, which holds the registry's lock alone.
class SlowToName final : public zvtest::HostThread {
 public:
  int getId() override {
    if (armed.load()) {
      inside.store(true);
      waitUntil([this] { return release.load(); }, 60s);
    }
    return HostThread::getId();
  }
  std::atomic<bool> armed{true};
  std::atomic<bool> inside{false};
  std::atomic<bool> release{false};
};

// A fork while another thread holds the registry's lock: the child never
// finds it held by a thread it does not have.
TEST(ThreadForkTest, ChildOfAForkDuringARegistrationRegistersAndWaits) {
  SlowToName slow;
  std::thread registering([&] { zvRegisterThread(&slow); });
  ASSERT_TRUE(waitUntil([&] { return slow.inside.load(); }));

  std::atomic<int> forkerId{0};
  std::atomic<pid_t> child{0};
  std::thread forker([&] {
    forkerId.store(zvtest::osThreadId());
    const pid_t pid = fork();
    if (pid != 0) {
      child.store(pid);
      return;
    }
    zvtest::HostThread self;
    if (zvRegisterThread(&self) == 0 || zvGetCurrentThread() != &self) _exit(2);
    std::unique_ptr<IThreadMonitor> monitor(zvNewThreadMonitor());
    if (monitor->count() != 1) _exit(3);
    if (!mutexWorks() || self.lockCount() != 0) _exit(4);
    zvReleaseThread(&self);
    if (monitor->count() != 0 || zvGetCurrentThread() != nullptr) _exit(5);
    _exit(kChildDone);
  });
  // The fork either waits for the registration to end, or has been made.
  ASSERT_TRUE(waitUntil([&] { return forkerId.load() != 0; }));
  waitUntil([&] { return child.load() != 0 || sleepsOnFutex(forkerId.load()); }, 3s);
  slow.armed.store(false);
  slow.release.store(true);
  registering.join();
  forker.join();
  EXPECT_EQ(exitCodeWithin(child.load(), 20s), kChildDone);
  zvReleaseThread(&slow);
}

}  // namespace
