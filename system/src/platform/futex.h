// The kernel's futex: the only blocking primitive of the layer's own
// objects. Safe to call from a signal handler.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/deadline.h"

namespace zv::platform {

// kShared for a word in memory that other processes map: the kernel then
// keys the word by the object it lives in, not by this address space.
enum class FutexScope { kPrivate, kShared };

// Sleeps while *word == expected, until woken or the deadline passes.
// Returns false only when the deadline passed; a wake, a signal or a changed
// word all return true, and the caller re-checks its condition.
bool futexWait(std::atomic<uint32_t>* word, uint32_t expected, const Deadline& deadline,
               FutexScope scope = FutexScope::kPrivate);
void futexWake(std::atomic<uint32_t>* word, int count, FutexScope scope = FutexScope::kPrivate);
inline void futexWakeAll(std::atomic<uint32_t>* word) { futexWake(word, INT32_MAX); }

}  // namespace zv::platform
