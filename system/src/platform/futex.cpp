#include "platform/futex.h"

#include <errno.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace zv::platform {

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t), "futex word must be a plain 32-bit word");

namespace {

int privacy(FutexScope scope) { return scope == FutexScope::kPrivate ? FUTEX_PRIVATE_FLAG : 0; }

}  // namespace

bool futexWait(std::atomic<uint32_t>* word, uint32_t expected, const Deadline& deadline, FutexScope scope) {
  // FUTEX_WAIT_BITSET takes an absolute CLOCK_MONOTONIC time, so repeated
  // waits never stretch the caller's limit.
  const timespec* until = deadline.infinite() ? nullptr : &deadline.when();
  long rc = syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAIT_BITSET | privacy(scope), expected,
                    until, nullptr, FUTEX_BITSET_MATCH_ANY);
  return !(rc == -1 && errno == ETIMEDOUT);
}

void futexWake(std::atomic<uint32_t>* word, int count, FutexScope scope) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAKE | privacy(scope), count, nullptr,
          nullptr, 0);
}

}  // namespace zv::platform
