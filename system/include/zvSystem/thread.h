// Threads, the thread registry and the thread monitor.
#pragma once

#include <atomic>
#include <cstddef>
#include <iosfwd>

#include <zvSystem/export.h>
#include <zvSystem/sync.h>

// Status of an IThread (and of a process, which uses CREATED, RUNNING and
// ENDED).
enum ThreadStatus : int {
  CREATED = 0,     // made, never started
  RUNNING = 1,     // the thread body runs
  STOPPING = 2,    // a stop was asked; the body is expected to return
  SUSPENDING = 3,  // suspension is carried out once no framework lock is held
  SUSPENDED = 4,   // the operating-system thread is suspended
  ENDED = 5,       // the body returned, or the thread was terminated or killed
  STARTING = 6     // start() is launching the operating-system thread
};

// A thread as the framework sees it. Host threads take part in thread-aware
// locking by registering an IThread of their own, whose lock()/unlock() must
// behave as ZvThread's do and whose getId() reports the operating-system id
// of the thread it stands for.
class ZV_SYSTEM_EXPORT IThread {
 public:
  virtual ~IThread() = default;
  virtual int getStatus() = 0;
  virtual int getId() = 0;
  // Launches the thread; with `wait` returns only once it has ended.
  virtual bool start(bool wait) = 0;
  virtual int suspend(int milliseconds) = 0;
  virtual int resume() = 0;
  // Cooperative: the body is expected to poll the status and return.
  virtual int stop(int milliseconds) = 0;
  // Ends the thread at a moment when it holds no framework lock.
  virtual int terminate(int milliseconds) = 0;
  // Ends the thread at once, whatever it holds.
  virtual bool kill() = 0;
  // Takes the thread's own lock and counts one framework lock.
  virtual bool lock(int milliseconds) = 0;
  // Counts one framework lock down, carries out a pending suspension when
  // none is left, and releases the own lock once.
  virtual bool unlock() = 0;
  virtual bool join(int milliseconds) = 0;
};

// The framework's thread over an operating-system thread. A derived class
// supplies the body (run) and stores status changes (setStatus). The owner
// brings the thread to ENDED (stop and join, terminate or kill) before
// deleting it; the destructor only closes the own lock.
class ZV_SYSTEM_EXPORT ZvThread : public virtual IThread {
 public:
  ~ZvThread() override;

  int getStatus() override;
  int getId() override;
  bool start(bool wait) override;
  int suspend(int milliseconds) override;
  int resume() override;
  int stop(int milliseconds) override;
  int terminate(int milliseconds) override;
  bool kill() override;
  bool lock(int milliseconds) override;
  bool unlock() override;
  bool join(int milliseconds) override;

 protected:
  ZvThread();

  // The thread body; runs on the new thread between registration and
  // unregistration.
  virtual void run() = 0;
  // Stores a ThreadStatus; implemented by storing into status_. Called on
  // the thread that asked for the change (the thread itself as it starts
  // and ends), with what that caller holds and no lock of the framework's
  // own (terminate() also holds this thread's own lock), possibly from
  // several threads at once; the status decided last is the one left
  // stored, though an older call still under way may show its status for
  // as long as it takes.
  virtual void setStatus(int code) = 0;

  ZvThread(const ZvThread&) = delete;
  ZvThread& operator=(const ZvThread&) = delete;

  // Operating-system id while the entry procedure runs; 0 before and after
  // (a terminated or killed thread keeps it).
  std::atomic<int> threadId_;
  // Handle of the operating-system thread; null until launched.
  std::atomic<ZvHandle> threadHandle_;
  // Held by the thread once per framework lock, briefly by suspend/terminate.
  ZvHandle ownLock_;
  // Framework locks counted by lock() and not yet undone by unlock().
  std::atomic<int> lockCount_;
  std::atomic<int> status_;

 private:
  class StateLock;

  static unsigned entry(void* self);
  void decideEnded();
  void endWithoutReturning(ZvHandle handle);
  bool onThisThread();

  // Makes status changes that depend on the current status one after the
  // other: a resume is never lost to the thread's own move to SUSPENDED, and
  // nothing stores over ENDED. setStatus is called outside it.
  StateLock* stateLock_;
};

// Reports on and stops the registered threads; keeps no state of its own.
// Both walks go over the registry as it stood when they began and hold no
// lock while they call the threads, so the threads may take framework
// mutexes, log and register meanwhile.
class ZV_SYSTEM_EXPORT IThreadMonitor {
 public:
  virtual ~IThreadMonitor() = default;
  // Writes the status report, one line per registered thread in ascending id.
  virtual void dumpStatus(std::ostream& out) = 0;
  virtual std::size_t count() = 0;
  // IThread::stop(3000) on every registered thread, in ascending id.
  virtual void stopAll() = 0;
};

extern "C" {

// Enters `thread` under its getId() unless that id is present. Nonzero
// normally. `thread` must not be null.
ZV_SYSTEM_EXPORT int zvRegisterThread(IThread* thread);
// Removes the entry under `thread`->getId(), whichever IThread it holds.
// Returns once no monitor walk on another thread can still call `thread`.
ZV_SYSTEM_EXPORT int zvReleaseThread(IThread* thread);
// The IThread registered for the calling thread, or null.
ZV_SYSTEM_EXPORT IThread* zvGetCurrentThread();
// getId() of the registered IThread, else the operating-system thread id.
ZV_SYSTEM_EXPORT int zvGetCurrentThreadId();
// A new monitor over the process's registry; the caller deletes it.
ZV_SYSTEM_EXPORT IThreadMonitor* zvNewThreadMonitor();

// Running tests by operating-system id, for any process of the user; an id
// that does not exist, or a zombie, is not running.
ZV_SYSTEM_EXPORT bool zvIsThreadRunning(int threadId);
ZV_SYSTEM_EXPORT bool zvIsProcessRunning(int processId);
// Both tests pass; the thread need not belong to the process.
ZV_SYSTEM_EXPORT bool zvIsThreadInProcessRunning(int processId, int threadId);

}  // extern "C"
