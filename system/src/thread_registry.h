// The process's one map from operating-system thread id to registered
// IThread. It never owns the threads.
//
// Lock order. The registry's lock is the innermost lock of the system: every
// thread-aware wait and release takes it shared for one lookup, and inserts,
// removals and the start and end of a walk hold it alone for one map
// operation, and wait for nothing while they hold it. The only host code
// run under it is IThread::getId in insert and remove; the thread that
// holds it alone may re-enter it there, as with a recursive mutex.
//
// Walks. The monitor's report and stopAll run host code for every entry
// (getStatus, stop), which may take framework mutexes and log. A walk therefore holds no lock while it visits: it copies the
// map when it starts and visits the copy, so lookups, inserts, status
// changes and terminations never wait for it. What a walk holds is the
// threads it copied: the registry does not own them, so a removal of one
// returns only once no walk of another thread can still call it (the
// removal itself takes effect at once: lookups no longer find the thread).
// A removal waits for no walk of its own thread, and a walk leaves out the
// threads its own thread removed. A walker may be suspended, terminated or
// killed anywhere in its walk like anywhere else in host code; whoever ends
// it ends its walks too, so they hold nothing afterwards.
//
// Fork. The forking thread holds the lock alone across fork(), so that the
// child finds the map and the walks whole (and never a lock held by a thread
// it does not have); it ranks with every other hold alone, which waits for
// nothing. The child has only the forking thread, so its registry keeps
// only that thread's entry (the one under the thread's id in the parent;
// a ZvThread moves its own to its id in the child) and that thread's own
// walks, which leave out every other thread; every other thread's entry
// and walks are dropped, so nothing there waits for a thread the child
// does not have, and no id the child's threads may be given is taken.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <new>
#include <vector>

#include <zvSystem/thread.h>

#include "platform/platform.h"
#include "platform/shared_mutex.h"

class ThreadRegistry {
 public:
  static ThreadRegistry& instance() {
    // Made once on first use, whichever thread comes first, in storage of
    // its own, so that a first use needs no memory (it may be a wait or a
    // release); never destroyed, because threads may look themselves up
    // until the process ends.
    alignas(ThreadRegistry) static unsigned char storage[sizeof(ThreadRegistry)];
    static ThreadRegistry* registry = new (storage) ThreadRegistry;
    return *registry;
  }

  // The IThread registered under `osThreadId`, or null.
  IThread* lookup(int osThreadId) { return empty() ? nullptr : lookupInNonEmpty(osThreadId); }
  // The calling thread's IThread, or null. Asked on every thread-aware wait
  // and release, so an empty registry answers before the thread's id is.
  IThread* lookupCaller() { return empty() ? nullptr : lookupInNonEmpty(zv::platform::currentThreadId()); }
  // Enters `thread` under thread->getId() unless that id is present.
  void insert(IThread* thread);
  // Erases the entry under thread->getId(), whichever IThread it holds, then
  // waits until no walk of another thread holds `thread` or that IThread.
  void remove(IThread* thread);
  // `thread`, which ran as operating-system thread `threadId` (0: never
  // ran), was ended, or is ending itself on the calling thread: its walks
  // are over. Erases every entry that holds `thread`, under whatever id,
  // then waits as remove does.
  void forgetEnded(IThread* thread, int threadId);
  // In a forked child, for the forking thread whose id changed: moves the
  // entry of `thread` under `from`, if that is where it is, to `to`.
  void moveInChild(IThread* thread, int from, int to);
  // Read without the lock.
  std::size_t size() const { return size_.load(std::memory_order_relaxed); }

  // Holds the lock alone for a scope.
  class Exclusive;
  // A walk over the entries as they were when it began.
  class Walk;

 private:
  // What a walk copied; owned by the registry while the walk is under way.
  struct Copy {
    struct Entry {
      int id;
      IThread* thread;
      // Removed by the walker's own thread: never visited, never waited
      // for. Written only by that thread, with the lock held alone.
      bool leftOut;
    };
    uint64_t serial;
    int walker;
    std::vector<Entry> entries;
  };

  ThreadRegistry();
  virtual ~ThreadRegistry() = default;

  // Takes the lock alone, unless this thread already holds it; true when it
  // was taken here, and is then to be given back by releaseAlone.
  bool holdAlone();
  void releaseAlone();

  static void beforeFork();
  static void afterForkInParent();
  static void afterForkInChild();
  // In the forked child, with the lock held alone: keeps the entries under
  // `before` and `now` (the forking thread's ids in the parent and the
  // child) and the walks of that thread, and drops the rest.
  void keepOnlyForkingThreadLocked(int before, int now);
  // An empty registry answers without its lock. An entry for this thread,
  // made by this thread or by one that then handed over to it, is ordered
  // before this read, so the read sees the registry non-empty.
  bool empty() const { return size_.load(std::memory_order_acquire) == 0; }
  IThread* lookupInNonEmpty(int osThreadId) {
    // The version is bumped (odd) as soon as a writer holds the lock, so an
    // answer given from here is one the map gave before that writer came.
    const LastLookup& last = tlsLastLookup;
    if (last.id == osThreadId && last.version == version_.load(std::memory_order_acquire)) return last.thread;
    return lookupSlowly(osThreadId);
  }
  IThread* lookupSlowly(int osThreadId);

  // With the lock held alone: erases the entry under `id` and returns what
  // it held, and leaves that IThread and `thread` out of the calling
  // thread's own walks.
  IThread* eraseLocked(IThread* thread, int id);
  void leaveOutOfOwnWalksLocked(IThread* thread);
  // With the lock held alone: ends the walks made on thread `walker`; true
  // when there were any.
  bool endWalksLocked(int walker);
  // With the lock held: whether a walk of another thread still reaches `a`
  // or `b`.
  bool reachedByOthersLocked(IThread* a, IThread* b, int self) const;
  // Returns once no walk of another thread reaches `a` or `b`.
  void awaitWalksPast(IThread* a, IThread* b);
  // With the lock held alone: wakes the removals waiting for walks, once
  // walks have ended or let go of threads.
  void announceWalksEndedLocked();

  // The calling thread's last lookup under the shared lock: the id asked
  // for, the answer, and the registry version it holds for (0: none).
  // Initial-exec: read on every lookup, so no call into the dynamic loader.
  struct LastLookup {
    uint64_t version;
    int id;
    IThread* thread;
  };
  static __thread LastLookup tlsLastLookup __attribute__((tls_model("initial-exec")));

  zv::platform::SharedMutex mutex_;
  std::map<int, IThread*> map_;
  std::atomic<std::size_t> size_{0};
  // The walks under way, in the order they began.
  std::vector<std::unique_ptr<Copy>> walks_;
  uint64_t lastWalkSerial_ = 0;
  // From the prepare handler of a fork to the handlers after it: the
  // forking thread's id, and whether the lock was taken for the fork.
  int forkingThread_ = 0;
  bool heldForFork_ = false;
  // Bumped whenever walks end or leave threads out; removals waiting for a
  // walk sleep on it.
  std::atomic<uint32_t> walksEnded_{0};
  // Even while nobody holds the lock alone, odd while someone does; bumped
  // at both ends of every exclusive hold. A thread's last lookup answers the
  // next one while the version is the one it was made under, so lookups
  // that change nothing write no shared memory, and still wait for a change
  // under way. On a line of its own, apart from the lock word (the
  // alignment pads the object to whole lines).
  alignas(64) std::atomic<uint64_t> version_{2};
};

// Holds the registry's lock alone, or nothing when this thread already does.
class ThreadRegistry::Exclusive {
 public:
  explicit Exclusive(ThreadRegistry& registry);
  ~Exclusive();
  Exclusive(const Exclusive&) = delete;
  Exclusive& operator=(const Exclusive&) = delete;

  static bool heldByThisThread();

 private:
  ThreadRegistry* locked_ = nullptr;
};

// Copies the entries when it begins; they stay reachable (their removals by
// other threads wait) until it ends.
class ThreadRegistry::Walk {
 public:
  explicit Walk(ThreadRegistry& registry);
  ~Walk();
  Walk(const Walk&) = delete;
  Walk& operator=(const Walk&) = delete;

  // Calls visit(id, thread) for each entry copied, in ascending id order,
  // with no lock held; entries this thread removed meanwhile are left out.
  template <class Visit>
  void forEach(Visit visit) {
    for (std::size_t i = 0;; ++i) {
      int id = 0;
      IThread* thread = nullptr;
      if (!next(i, &id, &thread)) return;
      if (thread) visit(id, thread);
    }
  }

 private:
  // False past the last entry; a null thread for one left out.
  bool next(std::size_t index, int* id, IThread** thread);

  ThreadRegistry& registry_;
  uint64_t serial_ = 0;
  // Valid while the walk is under way. Only a walker that never comes back
  // here has its walk ended early: one ending itself, or one ended by
  // another thread.
  Copy* copy_ = nullptr;
};
