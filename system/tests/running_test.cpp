// Running tests by operating-system id, on threads of this process and on
// child processes, including children that have exited but are not reaped.
#include <gtest/gtest.h>

#include <grp.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <zvSystem/thread.h>

#include "test_support.h"

namespace {

using namespace std::chrono_literals;
using zvtest::waitUntil;

// A forked child, killed and reaped whatever a failed assertion leaves.
class Child {
 public:
  // Runs `body` in the child, which then ends with _exit(0).
  template <class Body>
  explicit Child(Body body) {
    pid_ = fork();
    if (pid_ == 0) {
      body();
      _exit(0);
    }
  }
  ~Child() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    reap();
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  int pid() const { return pid_; }

  // Waits until the child has exited, leaving it a zombie.
  bool awaitExitWithoutReaping() {
    siginfo_t info{};
    while (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0) {
      if (errno != EINTR) return false;
    }
    return true;
  }

  bool awaitStop() {
    siginfo_t info{};
    while (waitid(P_PID, static_cast<id_t>(pid_), &info, WSTOPPED | WNOWAIT) != 0) {
      if (errno != EINTR) return false;
    }
    return info.si_code == CLD_STOPPED;
  }

  void reap() {
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }

 private:
  int pid_ = -1;
};

// A pipe whose ends close with the object (and in a forked child, with it).
struct Pipe {
  Pipe() {
    if (pipe(fds) != 0) fds[0] = fds[1] = -1;
  }
  ~Pipe() {
    closeRead();
    closeWrite();
  }
  void closeRead() {
    if (fds[0] >= 0) close(fds[0]);
    fds[0] = -1;
  }
  void closeWrite() {
    if (fds[1] >= 0) close(fds[1]);
    fds[1] = -1;
  }
  int fds[2];
};

// Blocks until the parent closes its end of the pipe.
void awaitParent(int readEnd) {
  char byte;
  while (read(readEnd, &byte, 1) < 0 && errno == EINTR) {
  }
}

TEST(RunningTest, ThreadsOfThisProcessRunWhileTheyExist) {
  const int self = zvtest::osThreadId();
  const int process = getpid();
  EXPECT_TRUE(zvIsThreadRunning(self));
  EXPECT_TRUE(zvIsProcessRunning(process));
  EXPECT_TRUE(zvIsThreadInProcessRunning(process, self));
  EXPECT_EQ(zvGetCurrentProcessId(), process);

  // A thread blocked in a wait runs as far as the test is concerned.
  std::mutex mutex;
  std::condition_variable wake;
  bool leave = false;
  std::atomic<int> helper{0};
  std::thread thread([&] {
    helper.store(zvtest::osThreadId());
    std::unique_lock<std::mutex> lock(mutex);
    wake.wait(lock, [&] { return leave; });
  });
  ASSERT_TRUE(waitUntil([&] { return helper.load() != 0; }, 2s));
  const int id = helper.load();
  EXPECT_TRUE(zvIsThreadRunning(id));
  EXPECT_TRUE(zvIsThreadInProcessRunning(process, id));
  // A thread id other than the first is no process id, although /proc
  // answers for it.
  EXPECT_FALSE(zvIsProcessRunning(id));

  {
    std::lock_guard<std::mutex> lock(mutex);
    leave = true;
  }
  wake.notify_one();
  thread.join();
  // The kernel may take a moment to release the ended thread.
  EXPECT_TRUE(waitUntil([&] { return !zvIsThreadRunning(id); }, 2s));
  EXPECT_FALSE(zvIsThreadInProcessRunning(process, id));
  EXPECT_TRUE(zvIsProcessRunning(process));
}

TEST(RunningTest, IdsThatNameNothingAreNotRunning) {
  const int self = zvtest::osThreadId();
  const int process = getpid();
  for (const int id : {0, -1, -process, INT_MIN, INT_MAX}) {
    SCOPED_TRACE(id);
    EXPECT_FALSE(zvIsThreadRunning(id));
    EXPECT_FALSE(zvIsProcessRunning(id));
    EXPECT_FALSE(zvIsThreadInProcessRunning(id, self));
    EXPECT_FALSE(zvIsThreadInProcessRunning(process, id));
    EXPECT_FALSE(zvIsThreadInProcessRunning(id, id));
  }
}

TEST(RunningTest, ChildProcessRunsUntilItExitsAndItsZombieHasEnded) {
  Pipe release;
  Child child([&] {
    release.closeWrite();
    awaitParent(release.fds[0]);
  });
  ASSERT_GT(child.pid(), 0);
  release.closeRead();
  const int self = zvtest::osThreadId();
  const int process = getpid();

  EXPECT_TRUE(zvIsProcessRunning(child.pid()));
  // A process's first thread has the process's id.
  EXPECT_TRUE(zvIsThreadRunning(child.pid()));
  // The thread need not belong to the process.
  EXPECT_TRUE(zvIsThreadInProcessRunning(child.pid(), self));
  EXPECT_TRUE(zvIsThreadInProcessRunning(process, child.pid()));

  // A stopped process has not ended.
  ASSERT_EQ(::kill(child.pid(), SIGSTOP), 0);
  ASSERT_TRUE(child.awaitStop());
  EXPECT_TRUE(zvIsProcessRunning(child.pid()));
  EXPECT_TRUE(zvIsThreadRunning(child.pid()));
  ASSERT_EQ(::kill(child.pid(), SIGCONT), 0);

  release.closeWrite();
  ASSERT_TRUE(child.awaitExitWithoutReaping());
  EXPECT_FALSE(zvIsProcessRunning(child.pid()));
  EXPECT_FALSE(zvIsThreadRunning(child.pid()));
  EXPECT_FALSE(zvIsThreadInProcessRunning(child.pid(), self));
  EXPECT_FALSE(zvIsThreadInProcessRunning(process, child.pid()));
  child.reap();
}

// The status file's Groups: line lists every supplementary group; with
// enough of them it alone is longer than a page, and the process's thread
// count comes after it.
constexpr int kManyGroups = 2000;

class FirstThreadEndedTest : public testing::TestWithParam<bool> {};

// A process whose first thread has ended while another still runs is still
// running; only its first thread has ended.
TEST_P(FirstThreadEndedTest, ProcessRunsOn) {
  const bool manyGroups = GetParam();
  Pipe report, release;
  struct Ends {
    int report;
    int release;
  };
  Child child([&] {
    report.closeRead();
    release.closeWrite();
    if (manyGroups) {
      std::vector<gid_t> groups;
      for (int i = 0; i < kManyGroups; ++i) groups.push_back(static_cast<gid_t>(1000000 + i));
      if (setgroups(groups.size(), groups.data()) != 0) {
        const int refused = -1;
        if (write(report.fds[1], &refused, sizeof refused) != static_cast<ssize_t>(sizeof refused)) _exit(1);
        _exit(0);
      }
    }
    static Ends ends;
    ends = {report.fds[1], release.fds[0]};
    pthread_t thread;
    const auto body = [](void* argument) -> void* {
      const auto* e = static_cast<const Ends*>(argument);
      const int tid = static_cast<int>(syscall(SYS_gettid));
      if (write(e->report, &tid, sizeof tid) != static_cast<ssize_t>(sizeof tid)) _exit(1);
      awaitParent(e->release);
      _exit(0);
    };
    if (pthread_create(&thread, nullptr, body, &ends) != 0) _exit(1);
    // Ends the first thread alone, without the unwinding of pthread_exit,
    // which the test framework's handlers around this body would catch.
    for (;;) syscall(SYS_exit, 0);
  });
  ASSERT_GT(child.pid(), 0);
  report.closeWrite();
  release.closeRead();

  int second = 0;
  ASSERT_EQ(read(report.fds[0], &second, sizeof second), static_cast<ssize_t>(sizeof second));
  if (second == -1) GTEST_SKIP() << "setting supplementary groups needs CAP_SETGID";
  ASSERT_NE(second, child.pid());

  ASSERT_TRUE(waitUntil([&] { return !zvIsThreadRunning(child.pid()); }, 2s));
  EXPECT_TRUE(zvIsProcessRunning(child.pid()));
  EXPECT_TRUE(zvIsThreadRunning(second));
  EXPECT_TRUE(zvIsThreadInProcessRunning(child.pid(), second));
  EXPECT_FALSE(zvIsProcessRunning(second));

  release.closeWrite();
  ASSERT_TRUE(child.awaitExitWithoutReaping());
  EXPECT_FALSE(zvIsProcessRunning(child.pid()));
  EXPECT_FALSE(zvIsThreadInProcessRunning(child.pid(), second));
  child.reap();
}

INSTANTIATE_TEST_SUITE_P(RunningTest, FirstThreadEndedTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? "WithAGroupsLineLongerThanAPage" : "WithFewGroups";
                         });

}  // namespace
