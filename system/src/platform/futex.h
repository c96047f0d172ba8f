// The kernel's futex: the only blocking primitive of the layer's own
// objects. Safe to call from a signal handler.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/deadline.h"

namespace zv::platform {

// Sleeps while *word == expected, until woken or the deadline passes.
// Returns false only when the deadline passed; a wake, a signal or a changed
// word all return true, and the caller re-checks its condition.
bool futexWait(std::atomic<uint32_t>* word, uint32_t expected, const Deadline& deadline);
void futexWake(std::atomic<uint32_t>* word, int count);
inline void futexWakeAll(std::atomic<uint32_t>* word) { futexWake(word, INT32_MAX); }

}  // namespace zv::platform
