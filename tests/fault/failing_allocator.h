// The global allocation functions of a test program, made to fail on demand:
// the k-th allocation that the calling thread makes inside an armed section
// throws std::bad_alloc (the nothrow forms give null). Other threads are
// never affected, so helpers and the virtual machine's own threads run on.
//
// sweepAllocationFailures runs a trial for k = 1, 2, ... until a run meets no
// failure: every allocation the armed sections make fails once, in turn.
// With Persistence::kFromKOn every allocation from the k-th on fails too, so
// that what a failure path itself allocates fails as well.
#pragma once

#include <cstddef>
#include <functional>

namespace zvtest {

enum class Persistence { kOnlyK, kFromKOn };

// Counts the calling thread's allocations for its lifetime; sections nest.
class Armed {
 public:
  Armed();
  ~Armed();
  Armed(const Armed&) = delete;
  Armed& operator=(const Armed&) = delete;
};

// Whether an allocation has been failed in the calling thread's current
// trial (always false outside a sweep).
bool allocationFailed();

// One run of a sweep, for a run made in a process of its own: from
// beginTrial the calling thread's k-th armed allocation fails; endTrial
// tells whether it did.
void beginTrial(size_t k, Persistence persistence);
bool endTrial();

// Runs `body` on a new thread that continues the calling thread's trial:
// its armed sections count on, and fail, as the caller's would. For what a
// thread does once, at its first use of something.
void onFreshThread(const std::function<void()>& body);

// Runs `trial` for k = 1, 2, ... with the k-th allocation of its armed
// sections failing, until a run meets no failure, and returns the number of
// runs. A sweep that reaches `limit` runs fails the current test.
size_t sweepAllocationFailures(const std::function<void()>& trial, Persistence persistence = Persistence::kOnlyK,
                               size_t limit = 200000);

// Both sweeps, everything from the k-th on failing and the k-th alone. In
// that order: the first run fails every allocation, so that what a process
// makes at its first use of something (and keeps) is made under failure
// too, before a run that fails something else has made it.
size_t sweepBothWays(const std::function<void()>& trial, size_t limit = 200000);

}  // namespace zvtest
