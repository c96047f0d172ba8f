#include "thread_registry.h"

#include "platform/thread_control.h"

namespace {
// Initial-exec: read on every lookup, so no call into the dynamic loader.
thread_local bool tlsHoldsRegistry __attribute__((tls_model("initial-exec"))) = false;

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

// The lock was taken inside a defer region, which Exclusive keeps until it
// lets go; a walk keeps only the deferral of kills.
ThreadRegistry::Walk::Walk(ThreadRegistry& registry) : hold_(registry) {
  if (!hold_.tookTheLock()) return;
  zv::platform::enterKillDeferRegion();
  zv::platform::leaveDeferRegion();
}

ThreadRegistry::Walk::~Walk() {
  if (!hold_.tookTheLock()) return;
  zv::platform::enterDeferRegion();
  zv::platform::leaveKillDeferRegion();
}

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

void ThreadRegistry::remove(IThread* thread) {
  Exclusive hold(*this);
  size_.fetch_sub(map_.erase(thread->getId()), std::memory_order_relaxed);
}

void ThreadRegistry::forget(IThread* thread) {
  Exclusive hold(*this);
  std::erase_if(map_, [&](const auto& entry) {
    if (entry.second != thread) return false;
    size_.fetch_sub(1, std::memory_order_relaxed);
    return true;
  });
}
