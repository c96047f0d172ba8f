#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

extern char** environ;

namespace {

// Runs the child and returns its wait status, or -1 when it did not end
// within the limit (it is then killed).
int runChild(const char* path, std::chrono::seconds limit) {
  pid_t pid;
  char* argv[] = {const_cast<char*>(path), nullptr};
  if (posix_spawn(&pid, path, nullptr, nullptr, argv, environ) != 0) return -1;
  const auto until = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= until) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return status;
}

TEST(EventBusExit, ProcessLeavingMainWhileBusesDeliverExitsCleanly) {
  const int status = runChild(ZV_BUS_EXIT_CHILD, std::chrono::seconds(60));
  ASSERT_NE(status, -1) << "the child hung on its way out";
  ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
