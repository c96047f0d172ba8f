// Threads that keep logging while the process exits: the library's state is
// torn down under them, and nothing they do may touch freed memory.
#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "test_support.h"

namespace {

[[noreturn]] void logWhileExiting(const std::string& path, bool globalLock) {
  sincroniseLoggers(globalLock);
  IAppender* file = newAppender("TxtAppender", "exit", path.c_str());
  file->setFilter(newLogFilter("Occurrence", 0, 4, 1000000, 0.99));
  getLogger("named")->addAppender(newAppender("XmlAppender", "exit.xml", (path + ".xml").c_str()));

  getLogger("other")->addAppender(file);
  std::atomic<int> running{0};
  for (int t = 0; t < 4; ++t) {
    std::thread([&running, t] {
      running.fetch_add(1);
      for (long i = 0;; ++i) {
        sendAndDisposeMsg(t % 2 ? "named" : nullptr, newEventFrm(INFO, "thread %d entry %ld", t, i));
        if (i % 64 == 0) sendAndDisposeMsg("other", newEventStr(INFO, "x"));
      }
    }).detach();
  }
  while (running.load() < 4) std::this_thread::yield();
  // Let them log for a moment: entries are written while exit begins.
  while (std::filesystem::file_size(path) < 4096) std::this_thread::yield();
  std::exit(0);
}

class ExitWhileLogging : public ::testing::TestWithParam<bool> {};

TEST_P(ExitWhileLogging, ChildExitsCleanly) {
  zvtest::TempDir dir;
  const std::string path = dir.file("exit.log");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) logWhileExiting(path, GetParam());
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_GE(std::filesystem::file_size(path), 4096u);
}

INSTANTIATE_TEST_SUITE_P(GlobalLock, ExitWhileLogging, ::testing::Bool());

}  // namespace
