#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "test_support.h"

namespace {

using zvtest::FixedEvent;
using zvtest::LoggingTest;

class AppenderTest : public LoggingTest {
 protected:
  zvtest::TempDir dir_;
};

TEST_F(AppenderTest, FactoryTypesAreCaseSensitive) {
  EXPECT_EQ(newAppender(nullptr, "x"), nullptr);
  EXPECT_EQ(newAppender("stdappender", "x"), nullptr);
  EXPECT_EQ(newAppender("StdAppenderX", "x"), nullptr);

  IAppender* console = newAppender("StdAppender", "console");
  ASSERT_NE(console, nullptr);
  console->setFields(LogField::Entry);
  zvtest::CaptureStdout capture;
  EXPECT_TRUE(sendAndDisposeMsg(nullptr, newEventStr(INFO, "to the console")));
  EXPECT_EQ(capture.text(), "to the console\n\n");
}

TEST_F(AppenderTest, NameClashLeavesSecondAppenderUnregistered) {
  const std::string firstPath = dir_.file("first.log");
  const std::string secondPath = dir_.file("second.log");
  IAppender* first = newAppender("TxtAppender", "Shared", firstPath.c_str());
  IAppender* second = newAppender("TxtAppender", "SHARED", secondPath.c_str());
  first->setFields(LogField::Entry);
  second->setFields(LogField::Entry);
  EXPECT_FALSE(registerAppender(second));

  sendAndDisposeMsg(nullptr, newEventStr(INFO, "one"));
  EXPECT_EQ(zvtest::readFile(firstPath), "one\n");
  EXPECT_EQ(zvtest::readFile(secondPath), "");

  // Deleting the unregistered one removes whichever holds its name.
  delete second;
  sendAndDisposeMsg(nullptr, newEventStr(INFO, "two"));
  EXPECT_EQ(zvtest::readFile(firstPath), "one\n");
  EXPECT_TRUE(registerAppender(first));
  sendAndDisposeMsg(nullptr, newEventStr(INFO, "three"));
  EXPECT_EQ(zvtest::readFile(firstPath), "one\nthree\n");
}

TEST_F(AppenderTest, LevelThreshold) {
  const std::string path = dir_.file("levels.log");
  IAppender* appender = newAppender("TxtAppender", "levels", path.c_str());
  appender->setFields(LogField::Entry);
  for (int level : {-1, 0, 3}) sendAndDisposeMsg(nullptr, newEventFrm(level, "default %d", level));
  appender->setLevel(2);
  for (int level : {0, 1, 2, 3}) sendAndDisposeMsg(nullptr, newEventFrm(level, "two %d", level));
  EXPECT_EQ(zvtest::readFile(path), "default 0\ndefault 3\ntwo 2\ntwo 3\n");
}

TEST_F(AppenderTest, HasFieldSharesAnyBit) {
  std::unique_ptr<IAppender> appender(newAppender("StdAppender", "fields"));
  EXPECT_TRUE(appender->hasField(0x1F));
  const std::pair<int, bool> cases[] = {
      {LogField::Time, true}, {LogField::CpuTime, true}, {LogField::Level, false}, {0, false}};
  for (const auto& [set, expected] : cases) {
    appender->setFields(set);
    EXPECT_EQ(appender->hasField(0x03), expected) << set;
  }
}

TEST_F(AppenderTest, FilesAreAppendedToAndMissingDirectoriesIgnored) {
  const std::string path = dir_.file("old.log");
  { std::ofstream(path) << "old content\n"; }
  IAppender* appender = newAppender("TxtAppender", "old", path.c_str());
  appender->setFields(LogField::Entry);
  IAppender* nowhere =
      newAppender("XmlAppender", "nowhere", dir_.file("missing/dir/log.xml").c_str());
  ASSERT_NE(nowhere, nullptr);
  EXPECT_TRUE(sendAndDisposeMsg(nullptr, newEventStr(INFO, "new")));
  EXPECT_EQ(zvtest::readFile(path), "old content\nnew\n");
  EXPECT_FALSE(std::filesystem::exists(dir_.file("missing")));
}

TEST_F(AppenderTest, ReleasedAppenderSurvivesReset) {
  const std::string path = dir_.file("released.log");
  IAppender* released = newAppender("TxtAppender", "released", path.c_str());
  released->setFields(LogField::Entry);
  EXPECT_TRUE(releaseAppender(released));
  EXPECT_FALSE(releaseAppender(released));
  sendAndDisposeMsg(nullptr, newEventStr(INFO, "not attached"));
  resetLoggers();

  // Still open and writable after the reset.
  FixedEvent event(INFO, 1, zvtest::kFixedTime, 0, "still open");
  released->append(&event);
  EXPECT_EQ(zvtest::readFile(path), "still open\n");
  EXPECT_TRUE(registerAppender(released));  // the registry owns it again
}

TEST_F(AppenderTest, SecondFilterIsRefused) {
  std::unique_ptr<IAppender> appender(newAppender("StdAppender", "filtered"));
  ILogFilter* first = newLogFilter("Occurrence", 0, 10, 3, 0.8);
  std::unique_ptr<ILogFilter> second(newLogFilter("Frequence", 0, 10, 1000, 0.8));
  EXPECT_TRUE(appender->setFilter(first));
  EXPECT_FALSE(appender->setFilter(second.get()));
}

class FactoryOf : public virtual IAppenderFactory {
 public:
  explicit FactoryOf(const char* name) : name_(name) {}
  const char* getName() override { return name_; }
  IAppender* create(const char* name, va_list args) override {
    return new TxtAppender(name, va_arg(args, const char*));
  }

 private:
  const char* name_;
};

TEST_F(AppenderTest, HostFactories) {
  auto* factory = new FactoryOf("HostAppender");
  EXPECT_TRUE(registerAppenderFactory(factory));
  FactoryOf clash("StdAppender");
  EXPECT_FALSE(registerAppenderFactory(&clash));

  const std::string path = dir_.file("host.log");
  IAppender* appender = newAppender("HostAppender", "host", path.c_str());
  ASSERT_NE(appender, nullptr);
  appender->setFields(LogField::Entry);
  sendAndDisposeMsg(nullptr, newEventStr(INFO, "made by the host"));
  EXPECT_EQ(zvtest::readFile(path), "made by the host\n");

  EXPECT_TRUE(unregisterAppenderFactory(factory));
  EXPECT_FALSE(unregisterAppenderFactory(factory));
  EXPECT_EQ(newAppender("HostAppender", "again", path.c_str()), nullptr);
  delete factory;
}

// Several threads write to one file at once: every entry arrives whole.
void expectWholeEntries(bool globalLock) {
  zvtest::TempDir dir;
  const std::string path = dir.file("threads.log");
  IAppender* appender = newAppender("TxtAppender", "threads", path.c_str());
  ASSERT_NE(appender, nullptr);
  sincroniseLoggers(globalLock);

  constexpr int kThreads = 6;
  constexpr int kEntries = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kEntries; ++i) {
        sendAndDisposeMsg(nullptr, newEventFrm(WARNING, "thread %d entry %d %s", t, i,
                                               std::string(40 + i % 50, 'x').c_str()));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  sincroniseLoggers(true);

  std::istringstream lines(zvtest::readFile(path));
  std::set<std::string> seen;
  std::string line;
  while (std::getline(lines, line)) {
    int t = -1, i = -1;
    const std::size_t text = line.find("thread ");
    ASSERT_NE(text, std::string::npos) << line;
    ASSERT_EQ(std::sscanf(line.c_str() + text, "thread %d entry %d", &t, &i), 2) << line;
    EXPECT_EQ(line.rfind("WARNING:\t[", 0), 0u) << line;
    EXPECT_EQ(line.size() - line.find_last_of(' ') - 1, std::size_t(40 + i % 50)) << line;
    EXPECT_TRUE(seen.insert(line.substr(text, line.find_last_of(' ') - text)).second) << line;
  }
  EXPECT_EQ(seen.size(), std::size_t(kThreads * kEntries));
}

// Runs `body` in a child process with a tmpfs of `size` mounted on `dir`, in
// a mount namespace of its own; the body's result is the child's exit code.
// Skips where the namespace or the mount cannot be made (no privilege).
void inSmallTmpfs(const std::string& dir, const char* size, const std::function<int()>& body) {
  constexpr int kSkip = 77;
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const std::string options = std::string("size=") + size;
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      _exit(kSkip);
    }
    _exit(body());
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "child ended by signal " << WTERMSIG(status);
  if (WEXITSTATUS(status) == kSkip) GTEST_SKIP() << "cannot mount a tmpfs here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Logs "first" alone on its line to `path`, then takes every free page with
// the file `filler`; the log file's first page still has room.
bool startLogThenFillDisk(const std::string& path, const std::string& filler) {
  IAppender* appender = newAppender("TxtAppender", "disk", path.c_str());
  if (appender == nullptr) return false;
  appender->setFields(LogField::Entry);
  sendAndDisposeMsg(nullptr, newEventStr(INFO, "first"));
  const int fill = open(filler.c_str(), O_WRONLY | O_CREAT, 0600);
  if (fill < 0) return false;
  const std::string page(4096, 'f');
  while (::write(fill, page.data(), page.size()) > 0) {
  }
  close(fill);
  return true;
}

// The disk fills in the middle of an entry and space comes back later: the
// file keeps what was written and the cut entry last, with nothing written
// twice and nothing after it, as the stream stays failed.
TEST_F(AppenderTest, FullDiskLeavesTheStreamFailedWithoutRepeatsOrTornLines) {
  zvtest::TempDir mountPoint;
  const std::string dir = mountPoint.file("");
  inSmallTmpfs(dir, "16k", [&]() -> int {
    const std::string path = dir + "/log.txt";
    const std::string filler = dir + "/filler";
    if (!startLogThenFillDisk(path, filler)) return 10;

    const std::string big(6000, 'x');
    sendAndDisposeMsg(nullptr, newEventStr(INFO, big));
    unlink(filler.c_str());
    sendAndDisposeMsg(nullptr, newEventStr(INFO, "after the disk emptied"));
    resetLoggers();  // closes the file

    const std::string text = zvtest::readFile(path);
    const std::string kept = text.substr(0, std::min(text.size(), std::size_t{6}));
    const std::string rest = text.substr(kept.size());
    const bool ok = kept == "first\n" && rest.size() < big.size() + 1 &&
                    rest.find_first_not_of('x') == std::string::npos;
    if (!ok) std::fprintf(stderr, "file holds %zu bytes: [%s]\n", text.size(), text.substr(0, 200).c_str());
    return ok ? 0 : 1;
  });
}

// The same with short entries: the one the disk cut is neither written again
// when space comes back nor at the close.
TEST_F(AppenderTest, FullDiskCutsAShortEntryOnceAndWritesNothingAfterIt) {
  zvtest::TempDir mountPoint;
  const std::string dir = mountPoint.file("");
  inSmallTmpfs(dir, "16k", [&]() -> int {
    const std::string path = dir + "/log.txt";
    const std::string filler = dir + "/filler";
    if (!startLogThenFillDisk(path, filler)) return 10;

    // Lines of 500 bytes until one no longer fits the log file's first page.
    const std::string line(499, 'y');
    for (int i = 0; i < 12; ++i) sendAndDisposeMsg(nullptr, newEventStr(INFO, line));
    unlink(filler.c_str());
    sendAndDisposeMsg(nullptr, newEventStr(INFO, "after the disk emptied"));
    resetLoggers();  // closes the file

    const std::string text = zvtest::readFile(path);
    std::string expected = "first\n";
    while (expected.size() + line.size() + 1 <= 4096) expected += line + "\n";
    const bool ok = text.size() > expected.size() && text.size() < expected.size() + line.size() + 1 &&
                    text.compare(0, expected.size(), expected) == 0 &&
                    text.find_first_not_of('y', expected.size()) == std::string::npos;
    if (!ok) std::fprintf(stderr, "file holds %zu bytes, %zu whole\n", text.size(), expected.size());
    return ok ? 0 : 1;
  });
}

TEST_F(AppenderTest, ThreadsShareOneFileWithGlobalLock) { expectWholeEntries(true); }
TEST_F(AppenderTest, ThreadsShareOneFileWithAppenderLockOnly) { expectWholeEntries(false); }

}  // namespace
