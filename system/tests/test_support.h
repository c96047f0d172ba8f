// Helpers shared by zvSystem's tests.
#pragma once

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <type_traits>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include <zvSystem/sync.h>
#include <zvSystem/thread.h>

namespace zvtest {

inline int osThreadId() { return static_cast<int>(syscall(SYS_gettid)); }

// True while the thread sleeps in the kernel on a futex: inside a blocking
// wait, not on its way into it.
inline bool sleepsOnFutex(int threadId) {
  std::ifstream in("/proc/self/task/" + std::to_string(threadId) + "/syscall");
  long number = -1;
  return (in >> number) && number == SYS_futex;
}

// How long a stress test runs: the seconds (fractions allowed) in the
// environment variable `variable`, else `fallbackSeconds`. CI runs the
// fallback; run them for minutes by hand, under the sanitizers too.
inline std::chrono::milliseconds stressDuration(const char* variable, double fallbackSeconds) {
  const char* text = std::getenv(variable);
  const double seconds = text ? std::atof(text) : 0;
  return std::chrono::milliseconds(static_cast<long>((seconds > 0 ? seconds : fallbackSeconds) * 1000));
}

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

// A thread of its own that runs the calls handed to it, one after another,
// so that a test can act as a second thread at exactly chosen moments. The
// thread ends when the worker is destroyed (after the calls already posted).
class Worker {
 public:
  Worker() : thread_([this] { loop(); }) {}
  ~Worker() { finish(); }
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  // Runs `f` on the worker's thread and returns its result.
  template <class F>
  auto call(F f) {
    return callAsync(std::move(f)).get();
  }

  // Starts `f` on the worker's thread; the future gives its result.
  template <class F>
  auto callAsync(F f) {
    using R = std::invoke_result_t<F&>;
    auto task = std::make_shared<std::packaged_task<R()>>(std::move(f));
    auto result = task->get_future();
    {
      std::lock_guard<std::mutex> hold(mutex_);
      tasks_.push_back([task] { (*task)(); });
    }
    wake_.notify_one();
    return result;
  }

  // Ends the thread once it has run every call posted so far.
  void finish() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      quit_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }

 private:
  void loop() {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock<std::mutex> hold(mutex_);
        wake_.wait(hold, [this] { return quit_ || !tasks_.empty(); });
        if (tasks_.empty()) return;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  bool quit_ = false;
  std::thread thread_;
};

// Counts the rounds of a repeated race: `rounds` of them, or as many as
// fit in `budget` when the machine is slow (shared, or under a sanitizer),
// so a loaded machine runs fewer rounds rather than timing the test out.
class Rounds {
 public:
  explicit Rounds(int rounds, std::chrono::seconds budget = std::chrono::seconds(30))
      : left_(rounds), until_(std::chrono::steady_clock::now() + budget) {}

  // Starts the next round, if there is one.
  bool next() {
    if (left_ == 0 || (index_ >= 0 && std::chrono::steady_clock::now() >= until_)) return false;
    --left_;
    ++index_;
    return true;
  }
  int index() const { return index_; }

 private:
  int left_;
  int index_ = -1;
  std::chrono::steady_clock::time_point until_;
};

// A ZvThread that stores its status plainly; killed if a failed assertion
// leaves it running, so no test leaves a thread behind.
class TestThread : public ZvThread {
 public:
  ~TestThread() override {
    if (getStatus() != CREATED && getStatus() != ENDED) kill();
  }

 protected:
  void setStatus(int code) override { status_.store(code); }
};

template <class T>
bool isReady(const std::future<T>& future, std::chrono::milliseconds within = std::chrono::milliseconds(0)) {
  return future.wait_for(within) == std::future_status::ready;
}

}  // namespace zvtest
