#pragma once

#include <zvSystem/thread.h>

// Works on the one thread registry; keeps nothing of its own.
class ThreadMonitor final : public virtual IThreadMonitor {
 public:
  void dumpStatus(std::ostream& out) override;
  std::size_t count() override;
  void stopAll() override;

 private:
  // dumpStatus, letting what the stream throws out.
  void report(std::ostream& out);
};
