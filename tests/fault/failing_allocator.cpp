#include "failing_allocator.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <thread>

namespace zvtest {
namespace {

// Plain data with constant initialisation: usable by allocations made before
// main and while threads start and end, and never allocating itself.
struct TrialState {
  size_t target;  // 0: no trial
  size_t counted;
  int armed;      // depth of Armed sections
  bool persistent;
  bool failed;
};

thread_local TrialState t_trial = {0, 0, 0, false, false};

bool failThisOne() {
  TrialState& trial = t_trial;
  if (trial.target == 0 || trial.armed == 0) return false;
  ++trial.counted;
  if (trial.counted < trial.target) return false;
  if (trial.counted > trial.target && !trial.persistent) return false;
  trial.failed = true;
  return true;
}

void* allocate(size_t size) {
  if (failThisOne()) throw std::bad_alloc();
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

void* allocateAligned(size_t size, std::align_val_t alignment) {
  if (failThisOne()) throw std::bad_alloc();
  const auto align = static_cast<size_t>(alignment);
  // aligned_alloc wants a multiple of the alignment.
  const size_t rounded = ((size == 0 ? 1 : size) + align - 1) / align * align;
  void* block = std::aligned_alloc(align, rounded);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

}  // namespace

Armed::Armed() { ++t_trial.armed; }
Armed::~Armed() { --t_trial.armed; }

bool allocationFailed() { return t_trial.failed; }

void onFreshThread(const std::function<void()>& body) {
  TrialState handed = t_trial;
  handed.armed = 0;
  std::thread worker([&] {
    t_trial = handed;
    body();
    handed = t_trial;
    t_trial = TrialState{};
  });
  worker.join();
  t_trial.counted = handed.counted;
  t_trial.failed = handed.failed;
}

void beginTrial(size_t k, Persistence persistence) {
  t_trial = TrialState{k, 0, 0, persistence == Persistence::kFromKOn, false};
}

bool endTrial() {
  const bool failed = t_trial.failed;
  t_trial = TrialState{};
  return failed;
}

size_t sweepAllocationFailures(const std::function<void()>& trial, Persistence persistence, size_t limit) {
  for (size_t k = 1;; ++k) {
    beginTrial(k, persistence);
    trial();
    if (!endTrial()) {
      // How far each sweep went, for seeing that it reached what it should.
      if (std::getenv("ZV_SWEEP_REPORT") != nullptr) {
        std::fprintf(stderr, "[ sweep    ] %zu runs\n", k);
      }
      return k;
    }
    if (k >= limit) {
      ADD_FAILURE() << "the trial still met a failed allocation after " << limit << " runs";
      return k;
    }
  }
}

size_t sweepBothWays(const std::function<void()>& trial, size_t limit) {
  const size_t runs = sweepAllocationFailures(trial, Persistence::kFromKOn, limit);
  return runs + sweepAllocationFailures(trial, Persistence::kOnlyK, limit);
}

}  // namespace zvtest

void* operator new(size_t size) { return zvtest::allocate(size); }
void* operator new[](size_t size) { return zvtest::allocate(size); }
void* operator new(size_t size, std::align_val_t alignment) { return zvtest::allocateAligned(size, alignment); }
void* operator new[](size_t size, std::align_val_t alignment) { return zvtest::allocateAligned(size, alignment); }

void* operator new(size_t size, const std::nothrow_t&) noexcept {
  try {
    return zvtest::allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void* operator new(size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  try {
    return zvtest::allocateAligned(size, alignment);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](size_t size, std::align_val_t alignment, const std::nothrow_t& tag) noexcept {
  return operator new(size, alignment, tag);
}

void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, size_t) noexcept { std::free(block); }
void operator delete[](void* block, size_t) noexcept { std::free(block); }
void operator delete(void* block, std::align_val_t) noexcept { std::free(block); }
void operator delete[](void* block, std::align_val_t) noexcept { std::free(block); }
void operator delete(void* block, size_t, std::align_val_t) noexcept { std::free(block); }
void operator delete[](void* block, size_t, std::align_val_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept { std::free(block); }
