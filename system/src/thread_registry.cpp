#include "thread_registry.h"

#include <algorithm>

#include "platform/deadline.h"
#include "platform/futex.h"

namespace platform = zv::platform;

namespace {
// Initial-exec: read on every lookup, so no call into the dynamic loader.
thread_local bool tlsHoldsRegistry __attribute__((tls_model("initial-exec"))) = false;

// Holds a SharedMutex shared for a scope.
class SharedHold {
 public:
  explicit SharedHold(platform::SharedMutex& mutex) : mutex_(mutex) { mutex_.lockShared(); }
  ~SharedHold() { mutex_.unlockShared(); }
  SharedHold(const SharedHold&) = delete;
  SharedHold& operator=(const SharedHold&) = delete;

 private:
  platform::SharedMutex& mutex_;
};

}  // namespace

__thread ThreadRegistry::LastLookup ThreadRegistry::tlsLastLookup __attribute__((tls_model("initial-exec"))) = {
    0, 0, nullptr};

ThreadRegistry::Exclusive::Exclusive(ThreadRegistry& registry) {
  if (tlsHoldsRegistry) return;
  registry.mutex_.lock();
  registry.version_.fetch_add(1, std::memory_order_relaxed);
  tlsHoldsRegistry = true;
  locked_ = &registry;
}

ThreadRegistry::Exclusive::~Exclusive() {
  if (!locked_) return;
  tlsHoldsRegistry = false;
  locked_->version_.fetch_add(1, std::memory_order_relaxed);
  locked_->mutex_.unlock();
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
  for (const auto& copy : walks_) {
    if (copy->walker != self) continue;
    for (Copy::Entry& entry : copy->entries)
      if (entry.thread == thread) entry.leftOut = true;
  }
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
      SharedHold hold(mutex_);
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

void ThreadRegistry::removeEnding(IThread* thread) {
  Exclusive hold(*this);
  eraseLocked(thread, thread->getId());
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
