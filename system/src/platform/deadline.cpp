#include "platform/deadline.h"

namespace zv::platform {

Deadline::Deadline(int milliseconds, clockid_t clock) : infinite_(milliseconds < 0) {
  if (infinite_) return;
  clock_gettime(clock, &when_);
  when_.tv_sec += milliseconds / 1000;
  when_.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
  if (when_.tv_nsec >= 1000000000L) {
    when_.tv_sec += 1;
    when_.tv_nsec -= 1000000000L;
  }
}

int Deadline::millisecondsLeft() const {
  if (infinite_) return -1;
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  const long long left = (when_.tv_sec - now.tv_sec) * 1000LL + (when_.tv_nsec - now.tv_nsec + 999999) / 1000000;
  return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace zv::platform
