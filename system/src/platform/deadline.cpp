#include "platform/deadline.h"

namespace zv::platform {

timespec monotonicNow() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now;
}

Deadline::Deadline(int milliseconds) : infinite_(milliseconds < 0) {
  if (infinite_) return;
  when_ = monotonicNow();
  when_.tv_sec += milliseconds / 1000;
  when_.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
  if (when_.tv_nsec >= 1000000000L) {
    when_.tv_sec += 1;
    when_.tv_nsec -= 1000000000L;
  }
}

bool Deadline::passed() const {
  if (infinite_) return false;
  timespec now = monotonicNow();
  return now.tv_sec > when_.tv_sec || (now.tv_sec == when_.tv_sec && now.tv_nsec >= when_.tv_nsec);
}

}  // namespace zv::platform
