// The process's one map from operating-system thread id to registered
// IThread. It never owns the threads.
//
// Its lock is the innermost of the system and is taken by every
// thread-aware wait and release, so lookups share it; inserts, removals and
// the monitor's walks hold it alone. Like the original recursive mutex, it
// may be re-entered by the thread that holds it alone: a host IThread whose
// getId() or stop() calls back into the registry does not deadlock.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>

#include <zvSystem/thread.h>

#include "platform/platform.h"
#include "platform/shared_mutex.h"

class ThreadRegistry {
 public:
  static ThreadRegistry& instance() {
    // Made once on first use, whichever thread comes first; never destroyed,
    // because threads may look themselves up until the process ends.
    static ThreadRegistry* registry = new ThreadRegistry;
    return *registry;
  }

  // The IThread registered under `osThreadId`, or null.
  IThread* lookup(int osThreadId) { return empty() ? nullptr : lookupInNonEmpty(osThreadId); }
  // The calling thread's IThread, or null. Asked on every thread-aware wait
  // and release, so an empty registry answers before the thread's id is.
  IThread* lookupCaller() { return empty() ? nullptr : lookupInNonEmpty(zv::platform::currentThreadId()); }
  // Enters `thread` under thread->getId() unless that id is present.
  void insert(IThread* thread);
  // Erases the entry under thread->getId(), whichever IThread it holds.
  void remove(IThread* thread);
  // Erases every entry that holds `thread`, under whatever id.
  void forget(IThread* thread);
  // Calls visit(id, thread) for each entry in ascending id order with the
  // lock held throughout. Entries that `visit` adds or removes are seen or
  // skipped as the map then stands.
  template <class Visit>
  void forEach(Visit visit);
  // Read without the lock.
  std::size_t size() const { return size_.load(std::memory_order_relaxed); }

  // Holds the lock alone for a scope.
  class Exclusive;
  // Holds the lock alone across host code: a whole report or stopAll.
  class Walk;

 private:
  ThreadRegistry() = default;
  virtual ~ThreadRegistry() = default;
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
  // Even while nobody holds the lock alone, odd while someone does; bumped
  // at both ends of every exclusive hold. A thread's last lookup answers the
  // next one while the version is the one it was made under, so lookups
  // that change nothing write no shared memory, and still wait for a walk
  // or a change under way. On a line of its own, apart from the lock word
  // (the alignment pads the object to whole lines).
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
  // False when the thread held the lock already.
  bool tookTheLock() const { return locked_ != nullptr; }

 private:
  ThreadRegistry* locked_ = nullptr;
};

// Like Exclusive, for holds that run host code (the monitor's walks). The
// holder is not kept from being suspended: like any thread in host code it
// is parked where it stands, and every lookup of every thread then waits
// until it is resumed and its walk is over. It is never ended with the lock
// held: a kill takes effect at the walk's end.
class ThreadRegistry::Walk {
 public:
  explicit Walk(ThreadRegistry& registry);
  ~Walk();
  Walk(const Walk&) = delete;
  Walk& operator=(const Walk&) = delete;

 private:
  Exclusive hold_;
};

template <class Visit>
void ThreadRegistry::forEach(Visit visit) {
  Walk hold(*this);
  // Re-find the position after every call, which may have changed the map.
  for (auto it = map_.begin(); it != map_.end();) {
    const int id = it->first;
    visit(id, it->second);
    it = map_.upper_bound(id);
  }
}
