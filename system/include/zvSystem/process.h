// Child processes: start once, poll, wait for and kill.
#pragma once

#include <zvSystem/export.h>
#include <zvSystem/thread.h>

// A child process. Its status is a ThreadStatus: CREATED (not started),
// RUNNING (started and not seen ended) or ENDED (seen ended, or the start
// failed). One thread at a time may use an object.
class ZV_SYSTEM_EXPORT IProcess {
 public:
  // Kills the child (as kill()) if it still runs, and reaps it.
  virtual ~IProcess() = default;

  // RUNNING becomes ENDED once the child has exited or was ended by a
  // signal; a child stopped by a signal still runs.
  virtual int getStatus() = 0;
  // The child's process id; 0 until a successful start.
  virtual int getProcessId() = 0;

  // Starts the child once. The application path is the program that runs,
  // never looked up through PATH or a shell. The child's arguments are the
  // command line split by the Windows C runtime's rules (argv[0] by the
  // program-name rule); an empty command line gives argv = {application}.
  // A command line of 1024 bytes or more is refused: false, status ENDED,
  // nothing started. A failed start (no such program, not executable, a
  // working directory that cannot be entered) returns false with status
  // ENDED and process id 0, and may be retried.
  //
  // Environment: when variables were set or inheritance is off, the child
  // gets exactly the variables set, merged (unless inheritance is off) with
  // the parent's current environment, names compared ignoring ASCII case,
  // the names set winning; otherwise the parent's environment unchanged.
  // The variables set are forgotten after a successful start.
  //
  // The child keeps the parent's standard descriptors and inherits no other
  // descriptor; with setNewConsole(true) it starts in a new session.
  virtual bool start() = 0;

  // Ends the child at once by SIGKILL (a child cannot carry the exit code -1
  // here) and returns getStatus(); ENDED unless the kernel could not end the
  // child within a second. A child already reaped is never signalled.
  virtual int kill() = 0;

  // True once the child has ended, within `milliseconds` (-1: without
  // limit), and at once when it was never started; false on time-out.
  virtual bool wait(int milliseconds) = 0;

  // Applied in the child at the next start; empty means the parent's.
  // False only for null.
  virtual bool setWorkingDirectory(const char* path) = 0;
  // Stores `value` under `name`; a name differing only in ASCII case from
  // one already set replaces its value and keeps the first spelling. False
  // for null arguments and after a successful start.
  virtual bool setEnv(const char* name, const char* value) = 0;
  // Forgets every variable set, at any time.
  virtual void clearEnv() = 0;
  // False after a successful start.
  virtual bool setNoInheritEnv(bool on) = 0;
  virtual bool setNewConsole(bool on) = 0;
};

extern "C" {

// A new process object, not started; the caller deletes it. Null when
// `application` is null. `commandLine` may be null.
ZV_SYSTEM_EXPORT IProcess* zvCreateProcess(const char* application, const char* commandLine);

}  // extern "C"
