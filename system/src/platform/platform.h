// The kernel services the framework was written against, built on Linux.
// Everything outside this folder reaches the operating system through here.
//
// Objects live in a handle table (handles.h): a handle names a slot and a
// generation, so a closed, null or made-up handle is refused in O(1).
#pragma once

#include <zvSystem/sync.h>

namespace zv::platform {

enum class WaitResult { kSignaled, kAbandoned, kTimeout, kFailed };

// Exit code a thread reports while it still runs.
constexpr unsigned kStillActive = 259;

// Mutexes: recursive for the owner; a mutex whose owner thread ended while
// holding it is abandoned, and the next wait gets it with kAbandoned.
ZvHandle createMutex();
WaitResult waitMutex(ZvHandle mutex, int milliseconds);
bool releaseMutex(ZvHandle mutex);
bool closeMutex(ZvHandle mutex);

// Auto-reset events.
ZvHandle createEvent();
WaitResult waitEvent(ZvHandle event, int milliseconds);
bool signalEvent(ZvHandle event);
bool closeEvent(ZvHandle event);

// Semaphores with a maximum count.
ZvHandle createSemaphore(int initialCount, int maximumCount);
WaitResult waitSemaphore(ZvHandle semaphore, int milliseconds);
// Previous count, or -1 when the release fails (count unchanged).
int releaseSemaphore(ZvHandle semaphore);
bool closeSemaphore(ZvHandle semaphore);

// Threads. The entry runs on the new thread; its result is the exit code.
// The handle exists before the thread does, so whoever starts a thread can
// publish the handle before the thread runs.
using ThreadEntry = unsigned (*)(void* argument);
ZvHandle createThread(ThreadEntry entry, void* argument);
// Launches a created thread, once; false when it cannot be launched.
bool startThread(ZvHandle thread);
// Waits until the thread has ended: kSignaled, kTimeout or kFailed.
WaitResult waitThread(ZvHandle thread, int milliseconds);
// kStillActive while the thread runs; false for a bad handle.
bool threadExitCode(ZvHandle thread, unsigned* code);
// Both return the suspend count before the call, or -1 on failure.
// Suspension takes effect when the thread next reaches awaitSuspension (on
// itself) or, for another thread, at once by a signal, unless the thread
// defers it for the moment (thread_control.h). awaitSuspension on another
// thread waits until that thread is parked and returns true, or false when
// the time-out passed while the thread still defers its suspension (it
// parks at the end of the region that defers it).
int suspendThread(ZvHandle thread);
int resumeThread(ZvHandle thread);
bool awaitSuspension(ZvHandle thread, int milliseconds);
// Stops the thread at once, wherever it is, with `exitCode`.
bool terminateThread(ZvHandle thread, unsigned exitCode);
bool closeThread(ZvHandle thread);

// Every thread-aware wait and release looks the caller up by id; caching it
// keeps that path free of system calls, and inline free of calls.
extern __thread int tlsThreadId __attribute__((tls_model("initial-exec")));
int readThreadId();
inline int currentThreadId() {
  const int id = tlsThreadId;
  return id != 0 ? id : readThreadId();
}
int currentProcessId();
// Runs `prepare` before every fork() of the process, `parent` and `child`
// after it (any may be null); in `child`, currentThreadId() is already the
// child's.
void atFork(void (*prepare)(), void (*parent)(), void (*child)());
void sleepMilliseconds(int milliseconds);

// Running tests by operating-system id (any process; zombies have ended).
bool isThreadRunning(int threadId);
bool isProcessRunning(int processId);

}  // namespace zv::platform
