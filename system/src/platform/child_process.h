// Child processes started from an application path, and the parent's
// environment they may be given.
//
// The child is followed through a pidfd: waits poll it, and the kill signal
// goes through it, so a pid that was reaped and handed to another process is
// never signalled. Only the object that started a child reaps it, by its
// pid, never by waiting for any child; a child ended and not yet reaped stays
// a zombie until the object next looks at it or is destroyed.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace zv::platform {

struct ChildOptions {
  // Run as it stands; a relative path is taken from the parent's current
  // directory, whatever the child's working directory.
  const char* application = nullptr;
  // Split by splitCommandLine; null or empty gives argv = {application}.
  const char* commandLine = nullptr;
  // Entered in the child before the program runs; null: the parent's.
  const char* workingDirectory = nullptr;
  // "name=value" strings, each ended by NUL, then one more NUL; null: the
  // parent's environment.
  const char* environmentBlock = nullptr;
  // The child leads a session of its own.
  bool newSession = false;
};

class ChildProcess {
 public:
  // Null when the program could not be started; nothing runs then.
  static std::unique_ptr<ChildProcess> start(const ChildOptions& options);

  // Kills the child if it has not ended, and reaps it.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  int id() const { return pid_; }

  // kSignaled once the child has ended (it is reaped then), kTimeout.
  // Retries after signals with the time that is left.
  WaitResult wait(int milliseconds);

  // kStillActive while the child runs; its exit status once it exited, 128
  // plus the signal's number when a signal ended it. False when the end was
  // collected by someone else (a host that ignores SIGCHLD or waits for any
  // child), which still means the child has ended.
  bool exitCode(unsigned* code);

  // Sends SIGKILL unless the child was reaped, and waits up to
  // `milliseconds` for it to end.
  void kill(int milliseconds);

 private:
  // Without a pidfd the child has already ended and been collected.
  ChildProcess(pid_t pid, int pidfd) : pid_(pid), pidfd_(pidfd), ended_(pidfd < 0) {}

  // True once the child has ended; reaps it when it has.
  bool reap(bool block);

  const pid_t pid_;
  const int pidfd_;
  std::atomic<bool> ended_;
  // Valid once ended_, unless the end was collected elsewhere.
  std::atomic<bool> codeKnown_{false};
  std::atomic<unsigned> code_{0};
};

// A copy of the calling process's environment strings, in their order.
std::vector<std::string> parentEnvironment();

}  // namespace zv::platform
