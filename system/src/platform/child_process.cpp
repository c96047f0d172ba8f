#include "platform/child_process.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/command_line.h"
#include "platform/deadline.h"

extern char** environ;

namespace zv::platform {

namespace {

// Called through syscall(): the C library's declarations of these are not
// usable from C++ in every version.
int openPidfd(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }
void sendKill(int pidfd) { syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0); }

// Owns the two settings objects of one posix_spawn call.
class SpawnSettings {
 public:
  SpawnSettings() : ok_(posix_spawn_file_actions_init(&actions_) == 0) {
    if (ok_ && posix_spawnattr_init(&attributes_) != 0) {
      posix_spawn_file_actions_destroy(&actions_);
      ok_ = false;
    }
  }
  ~SpawnSettings() {
    if (!ok_) return;
    posix_spawnattr_destroy(&attributes_);
    posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnSettings(const SpawnSettings&) = delete;
  SpawnSettings& operator=(const SpawnSettings&) = delete;

  // False when a setting could not be recorded.
  bool configure(const ChildOptions& options) {
    if (!ok_) return false;
    // The child starts with no signal blocked and every disposition at its
    // default: neither the caller's mask nor a signal the host ignores (or
    // the layer's thread-control signal) carries over into another program.
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (options.newSession) flags |= POSIX_SPAWN_SETSID;
    // A working directory that cannot be entered fails the spawn itself,
    // before the program runs. Every descriptor above the standard three is
    // closed whether or not it was marked close-on-exec.
    return posix_spawnattr_setsigmask(&attributes_, &none) == 0 &&
           posix_spawnattr_setsigdefault(&attributes_, &all) == 0 &&
           posix_spawnattr_setflags(&attributes_, flags) == 0 &&
           (options.workingDirectory == nullptr ||
            posix_spawn_file_actions_addchdir_np(&actions_, options.workingDirectory) == 0) &&
           posix_spawn_file_actions_addclosefrom_np(&actions_, 3) == 0;
  }

  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attributes() const { return &attributes_; }

 private:
  bool ok_;
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
};

// The child enters its working directory before the program is looked up,
// so a relative application path is anchored to the parent's directory.
bool programPath(const ChildOptions& options, std::string* path) {
  path->assign(options.application);
  if (options.workingDirectory == nullptr || options.application[0] == '/') return true;
  char* here = getcwd(nullptr, 0);
  if (here == nullptr) return false;
  path->insert(0, std::string(here) + "/");
  std::free(here);
  return true;
}

std::vector<char*> entriesOf(const char* block) {
  std::vector<char*> entries;
  for (const char* p = block; *p != '\0'; p += std::strlen(p) + 1) entries.push_back(const_cast<char*>(p));
  entries.push_back(nullptr);
  return entries;
}

void reapBlocking(pid_t pid) {
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

// Time left until the deadline for ppoll; null without limit.
const timespec* timeLeft(const Deadline& deadline, timespec* left) {
  if (deadline.infinite()) return nullptr;
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  left->tv_sec = deadline.when().tv_sec - now.tv_sec;
  left->tv_nsec = deadline.when().tv_nsec - now.tv_nsec;
  if (left->tv_nsec < 0) {
    left->tv_sec -= 1;
    left->tv_nsec += 1000000000L;
  }
  if (left->tv_sec < 0) *left = timespec{};
  return left;
}

}  // namespace

std::unique_ptr<ChildProcess> ChildProcess::start(const ChildOptions& options) {
  std::vector<std::string> arguments = splitCommandLine(options.commandLine);
  if (arguments.empty()) arguments.emplace_back(options.application);
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  if (options.environmentBlock != nullptr) envp = entriesOf(options.environmentBlock);

  std::string path;
  SpawnSettings settings;
  if (!programPath(options, &path) || !settings.configure(options)) return nullptr;
  pid_t pid = 0;
  // posix_spawn, not posix_spawnp: no PATH search and no shell.
  if (posix_spawn(&pid, path.c_str(), settings.actions(), settings.attributes(), argv.data(),
                  envp.empty() ? environ : envp.data()) != 0)
    return nullptr;

  // The child is ours and not reaped by us, so the pid still names it;
  // unless a host that ignores SIGCHLD had it collected already, and then
  // the pid must not be touched any more.
  const int pidfd = openPidfd(pid);
  if (pidfd < 0 && errno == ESRCH) return std::unique_ptr<ChildProcess>(new ChildProcess(pid, -1));
  if (pidfd < 0) {
    ::kill(pid, SIGKILL);
    reapBlocking(pid);
    return nullptr;
  }
  try {
    return std::unique_ptr<ChildProcess>(new ChildProcess(pid, pidfd));
  } catch (...) {
    // A child that nothing could follow is ended at once, not left behind.
    sendKill(pidfd);
    reapBlocking(pid);
    close(pidfd);
    throw;
  }
}

ChildProcess::~ChildProcess() {
  if (!ended_.load()) {
    sendKill(pidfd_);
    reap(true);
  }
  if (pidfd_ >= 0) close(pidfd_);
}

bool ChildProcess::reap(bool block) {
  if (ended_.load()) return true;
  siginfo_t info;
  int rc;
  do {
    info.si_pid = 0;
    rc = waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | (block ? 0 : WNOHANG));
  } while (rc < 0 && errno == EINTR);
  if (rc == 0 && info.si_pid == 0) return false;
  if (rc == 0) {
    code_.store(info.si_code == CLD_EXITED ? static_cast<unsigned>(info.si_status)
                                           : 128u + static_cast<unsigned>(info.si_status));
    codeKnown_.store(true);
  }
  ended_.store(true);
  return true;
}

WaitResult ChildProcess::wait(int milliseconds) {
  const Deadline deadline(milliseconds);
  for (;;) {
    if (reap(false)) return WaitResult::kSignaled;
    pollfd watch{pidfd_, POLLIN, 0};
    timespec left;
    const int rc = ppoll(&watch, 1, timeLeft(deadline, &left), nullptr);
    if (rc == 0) return reap(false) ? WaitResult::kSignaled : WaitResult::kTimeout;
    if (rc < 0 && errno != EINTR) return WaitResult::kFailed;
  }
}

bool ChildProcess::exitCode(unsigned* code) {
  if (!reap(false)) {
    *code = kStillActive;
    return true;
  }
  if (!codeKnown_.load()) return false;
  *code = code_.load();
  return true;
}

void ChildProcess::kill(int milliseconds) {
  if (ended_.load()) return;
  sendKill(pidfd_);
  wait(milliseconds);
}

std::vector<std::string> parentEnvironment() {
  std::vector<std::string> strings;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) strings.emplace_back(*entry);
  return strings;
}

}  // namespace zv::platform
