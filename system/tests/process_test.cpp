// Child processes started through zvCreateProcess, checked from inside the
// child: the helper program reports the arguments, directory, environment,
// session and descriptors it was given. Every test ends with no child of the
// test process left, running or zombie.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <zvSystem/process.h>
#include <zvSystem/thread.h>

#include "test_support.h"

// ScopedEnviron points this at its own array, so a child started inside its scope is given exactly
// those strings as the parent's environment.
extern char** environ;

namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

// Path of the helper program, given by the build. CommandLineTest puts it in place of "<helper>",
// because a null or empty command line leaves the child just this path as its one argument.
const char* const kHelper = ZV_PROCESS_HELPER;
// Limit passed to every wait and join on a child or a thread, so a hung child fails the test
// instead of blocking it.
constexpr int kChildLimit = 10000;

// The helper's report after parsing: argv and env keep the child's order, and fds holds the
// descriptor numbers as the text the child listed.
struct Report {
  Strings argv;
  std::string cwd;
  Strings env;
  int pid = 0;
  int sid = 0;
  Strings fds;
};

// Walks the records: a tag byte at `at`, then text up to the next NUL. For example,
// "ahelper\0p42\0" gives argv {"helper"} and pid 42. Unknown tags are skipped, and std::stoi
// throws if a p or s text is not a number.
Report parse(const std::string& bytes) {
  Report report;
  for (size_t at = 0; at < bytes.size();) {
    const size_t end = bytes.find('\0', at);
    // A last record without its NUL, such as one cut off mid-write, ends the parse; the records
    // before it are kept.
    if (end == std::string::npos) break;
    // Starting at at + 1 skips the tag, and the length leaves out the NUL. For "p42\0" at 0, end
    // is 3, so the text is "42".
    const std::string text = bytes.substr(at + 1, end - at - 1);
    switch (bytes[at]) {
      case 'a': report.argv.push_back(text); break;
      case 'c': report.cwd = text; break;
      case 'e': report.env.push_back(text); break;
      case 'p': report.pid = std::stoi(text); break;
      case 's': report.sid = std::stoi(text); break;
      case 'f': report.fds.push_back(text); break;
    }
    // The next record starts right after this one's NUL.
    at = end + 1;
  }
  return report;
}

// Starts processes while this test's standard output is a file of its own:
// a child keeps the parent's standard descriptors, so its report lands there.
class Capture {
 public:
  // The file is unlinked as soon as it is made, so it has no name and disappears when file_ is
  // closed. If mkstemp fails, file_ stays -1 and start refuses.
  Capture() {
    char name[] = "/tmp/zv_process_report_XXXXXX";
    file_ = mkstemp(name);
    if (file_ >= 0) unlink(name);
  }
  ~Capture() {
    if (file_ >= 0) close(file_);
  }
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  // Descriptor 1 points at the file only around process.start(). The child inherits it as its
  // standard output and keeps writing there, while the test's own output returns to where it was.
  bool start(IProcess& process) {
    if (file_ < 0) return false;
    // Flushing first keeps output the test has buffered from going into the file, where parse
    // would read it as report bytes.
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    dup2(file_, STDOUT_FILENO);
    // The child must be started while descriptor 1 is redirected. Output it writes later still
    // lands in the file, because it holds its own descriptor.
    const bool started = process.start();
    dup2(saved, STDOUT_FILENO);
    close(saved);
    return started;
  }

  // What the children wrote so far.
  Report report() const {
    std::string bytes;
    char buffer[4096];
    ssize_t n;
    // pread works from explicit offsets starting at 0. The file offset, which the child's writes
    // move forward, does not matter. Reading stops at end of file or on an error.
    for (off_t at = 0; (n = pread(file_, buffer, sizeof buffer, at)) > 0; at += n) bytes.append(buffer, n);
    return parse(bytes);
  }

 private:
  int file_;
};

// Starts the helper, waits for it to end and returns its report; nothing
// when the start failed.
std::optional<Report> run(IProcess& process) {
  // The Capture lives only inside run, so its file is closed once the report is read. The report
  // is read after the wait, when the child has flushed and ended. A failed wait is recorded, but
  // the report is still read.
  Capture capture;
  if (!capture.start(process)) return std::nullopt;
  EXPECT_TRUE(process.wait(kChildLimit));
  return capture.report();
}

// A null commandLine is passed on as it is; the Null case shows the child then gets only the
// application path.
std::unique_ptr<IProcess> helper(const char* commandLine = nullptr) {
  return std::unique_ptr<IProcess>(zvCreateProcess(kHelper, commandLine));
}

// With "--sleep" last, the helper reports nothing and pauses, so it runs until it is signalled.
std::unique_ptr<IProcess> sleeper() { return helper("helper --sleep"); }

// True when `pid` is no child of ours any more: reaped, not a zombie.
bool reaped(int pid) {
  // WNOWAIT leaves any zombie in place, and WNOHANG returns 0 at once for a running child. So only
  // -1 with ECHILD, meaning the pid is no child at all, counts as reaped.
  siginfo_t info;
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == -1 && errno == ECHILD;
}

// Signals the child behind the object's back; never a pid of 0 or below,
// which would name a whole group.
void signalChild(IProcess& process, int signal) {
  // The id is 0 before a start or after a failed one. ASSERT_GT returns from the function in that
  // case, so kill is never reached.
  const int pid = process.getProcessId();
  ASSERT_GT(pid, 0);
  ::kill(pid, signal);
}

class ProcessTest : public testing::Test {
 protected:
  // waitid on P_ALL succeeds for any child, running or zombie, and WNOWAIT leaves a zombie
  // unreaped. It fails with ECHILD only when the test process has no children left.
  void TearDown() override {
    siginfo_t info;
    EXPECT_TRUE(waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == -1 && errno == ECHILD)
        << "a child or zombie was left behind";
  }
};

// A directory of its own for the test, removed with what is in it.
class TempDir {
 public:
  // realpath resolves links in the temporary path, so the path compares equal to the resolved
  // directory that the child's getcwd reports.
  TempDir() {
    std::string pattern = testing::TempDir() + "zv_process_XXXXXX";
    path_ = mkdtemp(pattern.data());
    char* real = realpath(path_.c_str(), nullptr);
    path_ = real;
    free(real);
  }
  ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
  const std::string& path() const { return path_; }

  // Writes the text and then sets the mode, e.g. 0644 for a file that cannot be run, or 0755 for
  // one that can.
  std::string file(const char* name, const char* text, mode_t mode) const {
    const std::string file = path_ + "/" + name;
    // The temporary stream closes at the end of this statement, so the text is on disk before
    // chmod runs and before any child reads it.
    std::ofstream(file) << text;
    chmod(file.c_str(), mode);
    return file;
  }

 private:
  std::string path_;
};

// The process's environment replaced by exactly `strings` for a scope.
class ScopedEnviron {
 public:
  // The pointers point into strings_, which is never changed afterwards, so they stay valid for
  // the object's life. The trailing null ends the array, as environ requires.
  explicit ScopedEnviron(Strings strings) : strings_(std::move(strings)), saved_(environ) {
    for (std::string& s : strings_) pointers_.push_back(s.data());
    pointers_.push_back(nullptr);
    environ = pointers_.data();
  }
  // environ must stop pointing into strings_ before those strings are destroyed with the object.
  ~ScopedEnviron() { environ = saved_; }

 private:
  Strings strings_;
  std::vector<char*> pointers_;
  char** saved_;
};

// An object that was never started has id 0. wait returns true at once, and kill reports CREATED.
// Settings are accepted before a start, but null names, values and directories are refused.
TEST_F(ProcessTest, NewObjectIsNotStartedAndNeedsNoChild) {
  EXPECT_EQ(zvCreateProcess(nullptr, "x"), nullptr);

  auto process = helper();
  EXPECT_EQ(process->getStatus(), CREATED);
  EXPECT_EQ(process->getProcessId(), 0);
  EXPECT_TRUE(process->wait(0));
  EXPECT_TRUE(process->wait(-1));
  EXPECT_EQ(process->kill(), CREATED);

  EXPECT_FALSE(process->setWorkingDirectory(nullptr));
  EXPECT_FALSE(process->setEnv(nullptr, "v"));
  EXPECT_FALSE(process->setEnv("n", nullptr));
  EXPECT_TRUE(process->setEnv("n", "v"));
  EXPECT_TRUE(process->setNoInheritEnv(false));
  EXPECT_TRUE(process->setNewConsole(false));
  EXPECT_EQ(process->getStatus(), CREATED);
}

// After a start, the environment and console settings are refused, but the working directory and
// clearEnv are still allowed. After kill, the id keeps its value and a second start is refused.
TEST_F(ProcessTest, StartsOnceAndThenRefusesSettingsButTheDirectory) {
  auto process = sleeper();
  ASSERT_TRUE(process->start());
  const int pid = process->getProcessId();
  EXPECT_GT(pid, 0);
  EXPECT_EQ(process->getStatus(), RUNNING);
  EXPECT_FALSE(process->start());
  EXPECT_FALSE(process->setEnv("n", "v"));
  EXPECT_FALSE(process->setNoInheritEnv(true));
  EXPECT_FALSE(process->setNewConsole(true));
  EXPECT_TRUE(process->setWorkingDirectory("/"));
  process->clearEnv();

  EXPECT_EQ(process->kill(), ENDED);
  EXPECT_EQ(process->getProcessId(), pid);
  EXPECT_FALSE(process->start());
}

// A child that exits on its own is reaped by the status query that sees it.
TEST_F(ProcessTest, EndedChildIsReapedWhenItsStatusIsRead) {
  auto process = helper("helper --exit 0");
  Capture capture;
  ASSERT_TRUE(capture.start(*process));
  EXPECT_TRUE(zvtest::waitUntil([&] { return process->getStatus() == ENDED; }));
  EXPECT_TRUE(reaped(process->getProcessId()));
}

TEST_F(ProcessTest, ProcessIdIsTheChildsOwn) {
  auto process = helper();
  const auto report = run(*process);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->pid, process->getProcessId());
}

// Only 8 bits of an exit code survive here, so no ended child can look like
// one that still runs, whatever code it exits with.
TEST_F(ProcessTest, StatusBecomesEndedWhateverTheExitCode) {
  // Only the low 8 bits reach the parent, so 259 arrives as 259 mod 256 = 3.
  for (const char* code : {"0", "3", "255", "259"}) {
    SCOPED_TRACE(code);
    auto process = helper((std::string("helper --exit ") + code).c_str());
    const auto report = run(*process);
    ASSERT_TRUE(report);
    EXPECT_EQ(process->getStatus(), ENDED);
    EXPECT_TRUE(reaped(process->getProcessId()));
  }
}

TEST_F(ProcessTest, KillEndsARunningChildAtOnce) {
  auto process = sleeper();
  ASSERT_TRUE(process->start());
  const int pid = process->getProcessId();
  // The sleeping helper never ends on its own, so a wait of 50 has to time out with false.
  EXPECT_FALSE(process->wait(50));
  EXPECT_EQ(process->getStatus(), RUNNING);
  EXPECT_TRUE(zvIsProcessRunning(pid));

  EXPECT_EQ(process->kill(), ENDED);
  EXPECT_TRUE(process->wait(0));
  EXPECT_TRUE(reaped(pid));
  // The pid is free for other processes now and must not be signalled again.
  EXPECT_EQ(process->kill(), ENDED);
}

TEST_F(ProcessTest, DeletingTheObjectKillsAndReapsTheChild) {
  auto process = sleeper();
  ASSERT_TRUE(process->start());
  const int pid = process->getProcessId();
  ASSERT_TRUE(zvIsProcessRunning(pid));
  process.reset();
  EXPECT_TRUE(reaped(pid));
  EXPECT_FALSE(zvIsProcessRunning(pid));
}

// The child starts with every signal at its default and none blocked,
// whatever the parent ignores or blocks, so SIGTERM ends it.
TEST_F(ProcessTest, ChildEndedByAnotherSignalIsEnded) {
  // SIGTERM is ignored and blocked only around start, then restored before anything can fail. This
  // leaves the test process as it was and tests only what the child inherited.
  struct sigaction ignore {};
  struct sigaction saved {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGTERM, &ignore, &saved), 0);
  sigset_t term;
  sigset_t savedMask;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &term, &savedMask);
  auto process = sleeper();
  const bool started = process->start();
  pthread_sigmask(SIG_SETMASK, &savedMask, nullptr);
  sigaction(SIGTERM, &saved, nullptr);
  ASSERT_TRUE(started);

  signalChild(*process, SIGTERM);
  EXPECT_TRUE(process->wait(kChildLimit));
  EXPECT_EQ(process->getStatus(), ENDED);
}

// A host that ignores SIGCHLD has its children collected by the kernel; the
// object then sees its child ended without an exit code to read.
TEST_F(ProcessTest, ChildCollectedByTheKernelIsEnded) {
  // SIGCHLD is restored right after run, so the tests that follow reap their children the usual
  // way.
  struct sigaction ignore {};
  struct sigaction saved {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGCHLD, &ignore, &saved), 0);
  auto process = helper("helper --exit 7");
  const auto report = run(*process);
  sigaction(SIGCHLD, &saved, nullptr);
  ASSERT_TRUE(report);
  EXPECT_EQ(process->getStatus(), ENDED);
  EXPECT_EQ(process->kill(), ENDED);
}

// A thread of the framework that is suspended and resumed while it waits
// for the child: the wait is interrupted by the suspension signal and must
// carry on, not report a failure.
class Waiter final : public ZvThread {
 public:
  // process_ is not owned; the process object must outlive the thread.
  explicit Waiter(IProcess* process) : process_(process) {}
  // If the thread was started and does not end within the limit, it is killed and then joined with
  // no limit, so it cannot outlive the process object it waits on.
  ~Waiter() override {
    if (getStatus() != CREATED && !join(kChildLimit)) {
      kill();
      join(-1);
    }
  }
  // -1 until run returns; after that, 1 if the wait returned true and 0 if it returned false.
  std::atomic<int> result{-1};

 protected:
  void run() override { result = process_->wait(-1) ? 1 : 0; }
  void setStatus(int code) override { status_.store(code); }

 private:
  IProcess* process_;
};

// The task's syscall file starts with the number of the system call the thread is blocked in. The
// test takes poll or ppoll as the thread sitting in its wait; any other text or number means
// false.
bool pollsInTheKernel(int threadId) {
  std::ifstream in("/proc/self/task/" + std::to_string(threadId) + "/syscall");
  long number = -1;
  return (in >> number) && (number == SYS_ppoll || number == SYS_poll);
}

// Each of three rounds waits for the thread to be blocked in poll, then suspends and resumes it.
// Afterwards the thread must be back in poll with no result. Only SIGKILL on the child lets the
// wait return true.
TEST_F(ProcessTest, WaitCarriesOnThroughSuspendAndResume) {
  auto process = sleeper();
  ASSERT_TRUE(process->start());
  Waiter waiter(process.get());
  ASSERT_TRUE(waiter.start(false));
  // getId is 0 until the thread has started running.
  ASSERT_TRUE(zvtest::waitUntil([&] { return waiter.getId() != 0; }));
  const int threadId = waiter.getId();
  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(zvtest::waitUntil([&] { return pollsInTheKernel(threadId); })) << "round " << round;
    ASSERT_EQ(waiter.suspend(kChildLimit), SUSPENDED);
    ASSERT_EQ(waiter.resume(), RUNNING);
  }
  ASSERT_TRUE(zvtest::waitUntil([&] { return pollsInTheKernel(threadId); }));
  EXPECT_EQ(waiter.result.load(), -1) << "the wait returned while the child ran";

  signalChild(*process, SIGKILL);
  ASSERT_TRUE(waiter.join(kChildLimit));
  EXPECT_EQ(waiter.result.load(), 1);
  EXPECT_EQ(process->getStatus(), ENDED);
}

struct ArgvCase {
  const char* name;
  const char* commandLine;
  Strings argv;  // "<helper>" stands for the application path
};

// Lets gtest print the case name in failure messages instead of the struct's bytes.
void PrintTo(const ArgvCase& c, std::ostream* out) { *out << c.name; }

class CommandLineTest : public ProcessTest, public testing::WithParamInterface<ArgvCase> {};

TEST_P(CommandLineTest, ChildSeesTheArgumentsOfTheCRuntimeRules) {
  auto process = helper(GetParam().commandLine);
  const auto report = run(*process);
  ASSERT_TRUE(report);
  Strings expected = GetParam().argv;
  std::replace(expected.begin(), expected.end(), std::string("<helper>"), std::string(kHelper));
  EXPECT_EQ(report->argv, expected);
}

// Example, OddBackslashesBeforeAQuote: the child's text is a, three backslashes, a quote, b. The
// first two backslashes give one literal backslash, and the third escapes the quote, so the
// argument is a\"b.
INSTANTIATE_TEST_SUITE_P(
    ProcessTest, CommandLineTest,
    testing::Values(
        ArgvCase{"Null", nullptr, {"<helper>"}},
        ArgvCase{"Empty", "", {"<helper>"}},
        ArgvCase{"ProgramNameOnly", "prog", {"prog"}},
        ArgvCase{"SpacesAndTabsSeparate", "prog a  b\tc \t ", {"prog", "a", "b", "c"}},
        ArgvCase{"TabEndsTheProgramName", "prog\ta", {"prog", "a"}},
        ArgvCase{"QuotedProgramNameWithASpace", "\"my prog\" x", {"my prog", "x"}},
        ArgvCase{"QuotesInsideTheProgramName", "my\"pro g\"ram x", {"mypro gram", "x"}},
        ArgvCase{"BackslashesInTheProgramNameAreLiteral", "\"a\\\" b", {"a\\", "b"}},
        ArgvCase{"LeadingBlankGivesAnEmptyProgramName", " prog a", {"", "prog", "a"}},
        ArgvCase{"QuotesGroup", "prog \"a b c\" d e", {"prog", "a b c", "d", "e"}},
        ArgvCase{"EscapedQuoteAndEscapedBackslash", "prog \"ab\\\"c\" \"\\\\\" d", {"prog", "ab\"c", "\\", "d"}},
        ArgvCase{"BackslashesNotBeforeAQuoteAreLiteral", "prog a\\\\\\b d\"e f\"g h", {"prog", "a\\\\\\b", "de fg", "h"}},
        ArgvCase{"OddBackslashesBeforeAQuote", "prog a\\\\\\\"b c d", {"prog", "a\\\"b", "c", "d"}},
        ArgvCase{"EvenBackslashesBeforeAQuote", "prog a\\\\\\\\\"b c\" d e", {"prog", "a\\\\b c", "d", "e"}},
        ArgvCase{"TrailingBackslashes", "prog a\\\\ \"b\\\\\"", {"prog", "a\\\\", "b\\"}},
        ArgvCase{"DoubledQuoteInsideQuotes", "prog a\"b\"\" c d", {"prog", "ab\" c d"}},
        ArgvCase{"FourQuotesGiveOne", "prog \"\"\"\"", {"prog", "\""}},
        ArgvCase{"EmptyArgument", "prog \"\" x", {"prog", "", "x"}},
        ArgvCase{"EmptyLastArgument", "prog \"\"", {"prog", ""}},
        ArgvCase{"UnclosedQuoteRunsToTheEnd", "prog \"a  b", {"prog", "a  b"}},
        ArgvCase{"NoShellExpansion", "prog $HOME * `id` ; |", {"prog", "$HOME", "*", "`id`", ";", "|"}}),
    [](const testing::TestParamInfo<ArgvCase>& info) { return std::string(info.param.name); });

// "prog " is 5 bytes and 1018 more make 1023. One byte more is refused by start itself: no child
// is made, the status is ENDED and the id stays 0.
TEST_F(ProcessTest, CommandLinesUpTo1023BytesAreSupportedLongerOnesRefused) {
  const std::string longest = "prog " + std::string(1018, 'x');
  ASSERT_EQ(longest.size(), 1023u);
  auto fits = helper(longest.c_str());
  const auto report = run(*fits);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->argv, (Strings{"prog", std::string(1018, 'x')}));

  auto tooLong = helper((longest + "y").c_str());
  EXPECT_FALSE(tooLong->start());
  EXPECT_EQ(tooLong->getStatus(), ENDED);
  EXPECT_EQ(tooLong->getProcessId(), 0);
}

// parent is the environment in place at start, set is applied through setEnv in order, and
// expected is the child's environment in its order.
struct EnvCase {
  const char* name;
  Strings parent;
  std::vector<std::pair<const char*, const char*>> set;
  bool noInherit;
  Strings expected;
};

void PrintTo(const EnvCase& c, std::ostream* out) { *out << c.name; }

class EnvironmentTest : public ProcessTest, public testing::WithParamInterface<EnvCase> {};

// The settings are applied before the scope, and the parent's environment is swapped in only
// around run.
TEST_P(EnvironmentTest, ChildReceivesTheMergedSortedVariables) {
  const EnvCase& c = GetParam();
  auto process = helper();
  for (const auto& [name, value] : c.set) ASSERT_TRUE(process->setEnv(name, value));
  ASSERT_TRUE(process->setNoInheritEnv(c.noInherit));
  std::optional<Report> report;
  {
    ScopedEnviron parent(c.parent);
    report = run(*process);
  }
  ASSERT_TRUE(report);
  EXPECT_EQ(report->env, c.expected);
}

// Example, FirstSpellingKeptLastValueWins: abc and ABC are one name when case is ignored. The
// first setEnv's spelling "abc" is kept, the last value "2" wins, and the parent's ABC=0 is
// dropped. ParentStringsFirstOfEqualNamesWins keeps only the first of "=A:=1" and "=B:=2", and
// "NOEQ" reaches the child as "NOEQ=".
INSTANTIATE_TEST_SUITE_P(
    ProcessTest, EnvironmentTest,
    testing::Values(
        EnvCase{"NothingSetInheritsUnchanged", {"b=2", "A=1", "PATH=/bin", "=x"}, {}, false,
                {"b=2", "A=1", "PATH=/bin", "=x"}},
        EnvCase{"NameSetWinsOverTheParentsSpelling", {"PATH=/bin", "HOME=/h"}, {{"Path", "x"}}, false,
                {"HOME=/h", "Path=x"}},
        EnvCase{"FirstSpellingKeptLastValueWins", {"ABC=0"}, {{"abc", "1"}, {"ABC", "2"}}, false, {"abc=2"}},
        EnvCase{"NoInheritWithNothingSetIsEmpty", {"A=1"}, {}, true, {}},
        EnvCase{"NoInheritKeepsOnlyWhatWasSet", {"A=1"}, {{"B", "2"}}, true, {"B=2"}},
        // '_' lies between the upper- and the lower-case letters; the fold is
        // to lower case, and bytes above 127 sort last.
        EnvCase{"SortedIgnoringCase",
                {},
                {{"b", "1"}, {"\xC3\xA9", "7"}, {"C", "5"}, {"a1", "4"}, {"zz", "6"}, {"A", "2"}, {"_x", "3"}},
                true,
                {"_x=3", "A=2", "a1=4", "b=1", "C=5", "zz=6", "\xC3\xA9=7"}},
        EnvCase{"ParentStringsFirstOfEqualNamesWins",
                {"=A:=1", "=B:=2", "NOEQ", "dup=1", "DUP=2", "y=p"},
                {{"Y", "c"}},
                false,
                {"=A:=1", "dup=1", "NOEQ=", "Y=c"}}),
    [](const testing::TestParamInfo<EnvCase>& info) { return std::string(info.param.name); });

// Without clearEnv, ZV_GONE would reach the child even with inheritance off.
TEST_F(ProcessTest, ClearEnvForgetsTheVariablesSet) {
  auto process = helper();
  ASSERT_TRUE(process->setEnv("ZV_GONE", "1"));
  process->clearEnv();
  ASSERT_TRUE(process->setNoInheritEnv(true));
  const auto report = run(*process);
  ASSERT_TRUE(report);
  EXPECT_TRUE(report->env.empty());
}

// The parent's own directory must be the same before and after the child is started in the
// temporary directory.
TEST_F(ProcessTest, WorkingDirectoryIsEnteredByTheChildOnly) {
  TempDir dir;
  char before[4096];
  ASSERT_NE(getcwd(before, sizeof before), nullptr);
  auto process = helper();
  ASSERT_TRUE(process->setWorkingDirectory(dir.path().c_str()));
  const auto report = run(*process);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->cwd, dir.path());
  char after[4096];
  ASSERT_NE(getcwd(after, sizeof after), nullptr);
  EXPECT_STREQ(after, before);

  auto inherits = helper();
  const auto inherited = run(*inherits);
  ASSERT_TRUE(inherited);
  EXPECT_EQ(inherited->cwd, before);
}

// A relative application path means the parent's directory, not the one
// the child is told to enter.
TEST_F(ProcessTest, RelativeApplicationIsFoundFromTheParentsDirectory) {
  // The test enters the helper's directory so that "./name" resolves. It returns to the original
  // directory before asserting on the report, so a failure does not leave it elsewhere.
  TempDir dir;
  const std::string helperPath = kHelper;
  const std::string helperDir = helperPath.substr(0, helperPath.rfind('/'));
  const std::string relative = "./" + helperPath.substr(helperPath.rfind('/') + 1);
  char before[4096];
  ASSERT_NE(getcwd(before, sizeof before), nullptr);
  ASSERT_EQ(chdir(helperDir.c_str()), 0);
  auto process = std::unique_ptr<IProcess>(zvCreateProcess(relative.c_str(), "helper"));
  process->setWorkingDirectory(dir.path().c_str());
  const auto report = run(*process);
  ASSERT_EQ(chdir(before), 0);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->cwd, dir.path());
}

// Every case fails in start with no child made. The object made last then shows that a failed
// start still allows settings: ZV_KEPT, set before the failure, reaches the child of the next
// start.
TEST_F(ProcessTest, FailedStartLeavesEndedAndIdZeroAndMayBeRetried) {
  TempDir dir;
  const std::string text = dir.file("text", "exit 0\n", 0644);
  const std::string noInterpreter = dir.file("script", "exit 0\n", 0755);
  const std::string missing = dir.path() + "/missing";
  struct {
    std::string application;
    std::string workingDirectory;
  } const cases[] = {
      {missing, ""},          // no such program
      {text, ""},             // not executable
      {noInterpreter, ""},    // executable but no program: no shell steps in
      {dir.path(), ""},       // a directory
      {kHelper, missing},     // a working directory that does not exist
      {kHelper, text},        // a working directory that is a file
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.application + " in '" + c.workingDirectory + "'");
    std::unique_ptr<IProcess> process(zvCreateProcess(c.application.c_str(), "prog"));
    process->setWorkingDirectory(c.workingDirectory.c_str());
    EXPECT_FALSE(process->start());
    EXPECT_EQ(process->getStatus(), ENDED);
    EXPECT_EQ(process->getProcessId(), 0);
    EXPECT_TRUE(process->wait(0));
  }

  auto retried = helper();
  ASSERT_TRUE(retried->setWorkingDirectory(missing.c_str()));
  ASSERT_TRUE(retried->setEnv("ZV_KEPT", "1"));
  EXPECT_FALSE(retried->start());
  EXPECT_EQ(retried->getStatus(), ENDED);
  ASSERT_TRUE(retried->setWorkingDirectory(dir.path().c_str()));
  ASSERT_TRUE(retried->setNoInheritEnv(true));
  const auto report = run(*retried);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->cwd, dir.path());
  EXPECT_NE(std::find(report->env.begin(), report->env.end(), "ZV_KEPT=1"), report->env.end());
}

// A new console makes the child a session leader, so its sid equals its pid. Otherwise it shares
// the test process's session.
TEST_F(ProcessTest, NewConsoleStartsTheChildInANewSession) {
  for (const bool newConsole : {false, true}) {
    SCOPED_TRACE(newConsole);
    auto process = helper();
    ASSERT_TRUE(process->setNewConsole(newConsole));
    const auto report = run(*process);
    ASSERT_TRUE(report);
    if (newConsole)
      EXPECT_EQ(report->sid, report->pid);
    else
      EXPECT_EQ(report->sid, getsid(0));
  }
}

// The pipe has no close-on-exec flag, so only start can keep it from the child; the /dev/null
// descriptor is closed by exec anyway. Both stay open until the child has run. The helper leaves
// its own directory descriptor out of its list.
TEST_F(ProcessTest, ChildGetsTheStandardDescriptorsAndNoOther) {
  int leak[2];
  ASSERT_EQ(pipe(leak), 0);  // not close-on-exec
  const int cloexec = open("/dev/null", O_RDONLY | O_CLOEXEC);
  auto process = helper();
  const auto report = run(*process);
  close(leak[0]);
  close(leak[1]);
  close(cloexec);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->fds, (Strings{"0", "1", "2"}));
}

}  // namespace
