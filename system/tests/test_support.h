// Helpers shared by zvSystem's tests.
#pragma once

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include <zvSystem/sync.h>
#include <zvSystem/thread.h>

namespace zvtest {

inline int osThreadId() { return static_cast<int>(syscall(SYS_gettid)); }

// Polls `condition` until it holds or `limit` passes; the limit is only an
// upper bound, never the thing being waited for.
template <class Condition>
bool waitUntil(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= until) return condition();
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

// A host thread's IThread: counts framework locks on an own lock of its
// own, as the framework expects of a registered thread; no suspension.
class HostThread : public IThread {
 public:
  explicit HostThread(int id = osThreadId()) : id_(id) {}

  int getStatus() override { return status_; }
  int getId() override { return id_; }
  bool start(bool) override { return false; }
  int suspend(int) override { return status_; }
  int resume() override { return status_; }
  int stop(int) override { return status_; }
  int terminate(int) override { return status_; }
  bool kill() override { return false; }
  bool lock(int milliseconds) override {
    bool locked;
    if (milliseconds < 0) {
      ownLock_.lock();
      locked = true;
    } else {
      // Polled rather than try_lock_for, whose clock-based wait
      // ThreadSanitizer does not follow.
      locked = waitUntil([this] { return ownLock_.try_lock(); }, std::chrono::milliseconds(milliseconds));
    }
    if (locked) ++locks_;
    return locked;
  }
  bool unlock() override {
    if (locks_ > 0) --locks_;
    ownLock_.unlock();
    return true;
  }
  bool join(int) override { return true; }

  int lockCount() const { return locks_; }
  void setStatus(int status) { status_ = status; }

 private:
  int id_;
  std::recursive_mutex ownLock_;
  std::atomic<int> locks_{0};
  std::atomic<int> status_{RUNNING};
};

}  // namespace zvtest
