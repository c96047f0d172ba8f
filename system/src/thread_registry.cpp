#include "thread_registry.h"

#include <algorithm>

#include "platform/deadline.h"
#include "platform/futex.h"

namespace platform = zv::platform;

namespace {
// Initial-exec: read on every lookup, so no call into the dynamic loader.
thread_local bool tlsHoldsRegistry __attribute__((tls_model("initial-exec"))) = false;

}  // namespace

__thread ThreadRegistry::LastLookup ThreadRegistry::tlsLastLookup __attribute__((tls_model("initial-exec"))) = {
    0, 0, nullptr};

ThreadRegistry::ThreadRegistry() { platform::atFork(beforeFork, afterForkInParent, afterForkInChild); }

bool ThreadRegistry::holdAlone() {
  if (tlsHoldsRegistry) return false;
  mutex_.lock();
  version_.fetch_add(1, std::memory_order_relaxed);
  tlsHoldsRegistry = true;
  return true;
}

void ThreadRegistry::releaseAlone() {
  tlsHoldsRegistry = false;
  version_.fetch_add(1, std::memory_order_relaxed);
  mutex_.unlock();
}

ThreadRegistry::Exclusive::Exclusive(ThreadRegistry& registry) {
  if (registry.holdAlone()) locked_ = &registry;
}

ThreadRegistry::Exclusive::~Exclusive() {
  if (locked_) locked_->releaseAlone();
}

void ThreadRegistry::beforeFork() {
  ThreadRegistry& registry = instance();
  const bool held = registry.holdAlone();
  registry.heldForFork_ = held;
  registry.forkingThread_ = platform::currentThreadId();
}

void ThreadRegistry::afterForkInParent() {
  ThreadRegistry& registry = instance();
  if (registry.heldForFork_) registry.releaseAlone();
}

void ThreadRegistry::afterForkInChild() {
  ThreadRegistry& registry = instance();
  registry.keepOnlyForkingThreadLocked(registry.forkingThread_, platform::currentThreadId());
  if (registry.heldForFork_) registry.releaseAlone();
}

void ThreadRegistry::keepOnlyForkingThreadLocked(int before, int now) {
  IThread* kept[2] = {nullptr, nullptr};
  std::erase_if(map_, [&](const auto& entry) {
    if (entry.first == before) kept[0] = entry.second;
    if (entry.first == now) kept[1] = entry.second;
    return entry.first != before && entry.first != now;
  });
  size_.store(map_.size(), std::memory_order_release);
  std::erase_if(walks_, [&](const auto& copy) { return copy->walker != before && copy->walker != now; });
  for (const auto& copy : walks_) {
    copy->walker = now;
    for (Copy::Entry& entry : copy->entries)
      if (entry.thread != kept[0] && entry.thread != kept[1]) entry.leftOut = true;
  }
}

void ThreadRegistry::moveInChild(IThread* thread, int from, int to) {
  Exclusive hold(*this);
  auto it = map_.find(from);
  if (it == map_.end() || it->second != thread || map_.count(to) != 0) return;
  // Moved node and all: the child's fork handlers allocate nothing.
  auto node = map_.extract(it);
  node.key() = to;
  map_.insert(std::move(node));
}

bool ThreadRegistry::Exclusive::heldByThisThread() { return tlsHoldsRegistry; }

IThread* ThreadRegistry::lookupSlowly(int osThreadId) {
  const bool nested = Exclusive::heldByThisThread();
  if (nested) {
    auto it = map_.find(osThreadId);
    return it == map_.end() ? nullptr : it->second;
  }
  mutex_.lockShared();
  // Even and unchanged while the shared lock is held.
  const uint64_t version = version_.load(std::memory_order_relaxed);
  auto it = map_.find(osThreadId);
  IThread* thread = it == map_.end() ? nullptr : it->second;
  mutex_.unlockShared();
  tlsLastLookup = {version, osThreadId, thread};
  return thread;
}

void ThreadRegistry::insert(IThread* thread) {
  Exclusive hold(*this);
  if (map_.emplace(thread->getId(), thread).second) size_.fetch_add(1, std::memory_order_release);
}

IThread* ThreadRegistry::eraseLocked(IThread* thread, int id) {
  IThread* erased = nullptr;
  auto it = map_.find(id);
  if (it != map_.end()) {
    erased = it->second;
    map_.erase(it);
    size_.fetch_sub(1, std::memory_order_relaxed);
  }
  leaveOutOfOwnWalksLocked(thread);
  if (erased && erased != thread) leaveOutOfOwnWalksLocked(erased);
  return erased;
}

void ThreadRegistry::leaveOutOfOwnWalksLocked(IThread* thread) {
  if (walks_.empty()) return;
  const int self = platform::currentThreadId();
  bool letGo = false;
  for (const auto& copy : walks_) {
    if (copy->walker != self) continue;
    for (Copy::Entry& entry : copy->entries) {
      if (entry.thread != thread || entry.leftOut) continue;
      entry.leftOut = true;
      letGo = true;
    }
  }
  // A removal on another thread may be waiting for this walk to let go of
  // it, while this walk goes on to wait for that thread's own walk.
  if (letGo) announceWalksEndedLocked();
}

bool ThreadRegistry::endWalksLocked(int walker) {
  return std::erase_if(walks_, [walker](const auto& copy) { return copy->walker == walker; }) != 0;
}

bool ThreadRegistry::reachedByOthersLocked(IThread* a, IThread* b, int self) const {
  for (const auto& copy : walks_) {
    if (copy->walker == self) continue;
    for (const Copy::Entry& entry : copy->entries)
      if (!entry.leftOut && (entry.thread == a || entry.thread == b)) return true;
  }
  return false;
}

void ThreadRegistry::awaitWalksPast(IThread* a, IThread* b) {
  // Host code run with the lock held (getId) cannot wait for a walk, which
  // needs the lock to end.
  if (Exclusive::heldByThisThread()) return;
  const int self = platform::currentThreadId();
  for (;;) {
    const uint32_t seen = walksEnded_.load();
    {
      platform::SharedHold hold(mutex_);
      if (!reachedByOthersLocked(a, b, self)) return;
    }
    // Outside any lock: the waiter can be suspended or ended here.
    platform::futexWait(&walksEnded_, seen, platform::Deadline(-1));
  }
}

void ThreadRegistry::announceWalksEndedLocked() {
  walksEnded_.fetch_add(1);
  platform::futexWakeAll(&walksEnded_);
}

void ThreadRegistry::remove(IThread* thread) {
  IThread* erased = nullptr;
  {
    Exclusive hold(*this);
    erased = eraseLocked(thread, thread->getId());
  }
  awaitWalksPast(thread, erased);
}

void ThreadRegistry::forgetEnded(IThread* thread, int threadId) {
  {
    Exclusive hold(*this);
    if (threadId != 0 && endWalksLocked(threadId)) announceWalksEndedLocked();
    std::erase_if(map_, [&](const auto& entry) {
      if (entry.second != thread) return false;
      size_.fetch_sub(1, std::memory_order_relaxed);
      return true;
    });
    leaveOutOfOwnWalksLocked(thread);
  }
  awaitWalksPast(thread, nullptr);
}

ThreadRegistry::Walk::Walk(ThreadRegistry& registry) : registry_(registry) {
  auto copy = std::make_unique<Copy>();
  copy->walker = platform::currentThreadId();
  Exclusive hold(registry_);
  copy->entries.reserve(registry_.map_.size());
  for (const auto& [id, thread] : registry_.map_) copy->entries.push_back({id, thread, false});
  copy->serial = ++registry_.lastWalkSerial_;
  serial_ = copy->serial;
  copy_ = copy.get();
  registry_.walks_.push_back(std::move(copy));
}

ThreadRegistry::Walk::~Walk() {
  // Announced with the lock still held, so that no suspension or kill comes
  // between the end and its announcement.
  Exclusive hold(registry_);
  std::erase_if(registry_.walks_, [this](const auto& copy) { return copy->serial == serial_; });
  registry_.announceWalksEndedLocked();
}

bool ThreadRegistry::Walk::next(std::size_t index, int* id, IThread** thread) {
  if (index >= copy_->entries.size()) return false;
  const Copy::Entry& entry = copy_->entries[index];
  *id = entry.id;
  *thread = entry.leftOut ? nullptr : entry.thread;
  return true;
}
