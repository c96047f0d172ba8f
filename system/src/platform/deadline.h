// Time-outs in milliseconds turned into absolute deadlines, so that a wait
// restarted after a signal or a spurious wake keeps its limit.
#pragma once

#include <time.h>

namespace zv::platform {

class Deadline {
 public:
  // Negative milliseconds (-1 in practice) mean no limit. Monotonic unless a
  // call can only take the wall clock.
  explicit Deadline(int milliseconds, clockid_t clock = CLOCK_MONOTONIC);

  bool infinite() const { return infinite_; }
  // Absolute time on the clock given; meaningless when infinite().
  const timespec& when() const { return when_; }
  // Whole milliseconds left, rounded up, 0 once passed; -1 when infinite().
  int millisecondsLeft() const;

 private:
  bool infinite_;
  timespec when_{};
};

}  // namespace zv::platform
