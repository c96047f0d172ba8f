// Time-outs in milliseconds turned into absolute monotonic deadlines, so
// that a wait restarted after a signal or a spurious wake keeps its limit.
#pragma once

#include <time.h>

namespace zv::platform {

class Deadline {
 public:
  // Negative milliseconds (-1 in practice) mean no limit.
  explicit Deadline(int milliseconds);

  bool infinite() const { return infinite_; }
  // Absolute CLOCK_MONOTONIC time; meaningless when infinite().
  const timespec& when() const { return when_; }
  bool passed() const;

 private:
  bool infinite_;
  timespec when_{};
};

timespec monotonicNow();

}  // namespace zv::platform
