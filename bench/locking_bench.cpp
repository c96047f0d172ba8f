// The framework's most frequent paths beside the primitives beneath them.
// The primitive's own speed moves by as much as 2x between phases of a run
// on a shared machine, so each benchmark times the path right after its
// primitive, round by round, and reports the median of the per-round
// ratios ("ratio") beside the median time of each ("primitive_ns",
// "path_ns"):
// - a thread-aware wait and release on a free mutex against a robust
//   recursive pthread mutex's lock and unlock, for an unregistered thread,
//   a registered host IThread (its own lock a robust recursive pthread
//   mutex, as a host would write it) and a ZvThread;
// - zvNextUniqueID against an atomic increment.
// With several threads each thread has a mutex of its own; the id counter
// and the atomic are shared.
#include <benchmark/benchmark.h>

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <vector>

#include <zvSystem/zvSystem.h>

#include "median.h"

namespace {

// A robust recursive mutex, as the framework's mutexes are, on a cache line
// of its own.
struct alignas(64) RawMutex {
  RawMutex() {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    pthread_mutex_init(&mutex, &attr);
    pthread_mutexattr_destroy(&attr);
  }
  ~RawMutex() { pthread_mutex_destroy(&mutex); }
  pthread_mutex_t mutex;
};

constexpr int kOperationsPerRound = 2000;

template <class Operation>
double nanosecondsPerOperation(Operation& operation) {
  const auto began = std::chrono::steady_clock::now();
  for (int i = 0; i < kOperationsPerRound; ++i) operation();
  const auto took = std::chrono::steady_clock::now() - began;
  return std::chrono::duration<double, std::nano>(took).count() / kOperationsPerRound;
}

// One round per benchmark iteration: the primitive, then the path.
template <class Primitive, class Path>
void compareRoundByRound(benchmark::State& state, Primitive primitive, Path path) {
  std::vector<double> primitives, paths, ratios;
  for (auto _ : state) {
    const double primitiveNs = nanosecondsPerOperation(primitive);
    const double pathNs = nanosecondsPerOperation(path);
    primitives.push_back(primitiveNs);
    paths.push_back(pathNs);
    ratios.push_back(pathNs / primitiveNs);
  }
  state.counters["primitive_ns"] = benchmark::Counter(zvbench::median(primitives), benchmark::Counter::kAvgThreads);
  state.counters["path_ns"] = benchmark::Counter(zvbench::median(paths), benchmark::Counter::kAvgThreads);
  state.counters["ratio"] = benchmark::Counter(zvbench::median(ratios), benchmark::Counter::kAvgThreads);
}

// Locking a robust recursive pthread mutex and unlocking it.
struct RawLockUnlock {
  RawMutex raw;
  void operator()() {
    benchmark::DoNotOptimize(pthread_mutex_lock(&raw.mutex));
    benchmark::DoNotOptimize(pthread_mutex_unlock(&raw.mutex));
  }
};

// A thread-aware wait and release on a free mutex of its own.
struct WaitRelease {
  WaitRelease() : mutex(zvCreateMutex()) {}
  ~WaitRelease() { zvCloseMutex(mutex); }
  void operator()() {
    benchmark::DoNotOptimize(zvWaitForMutex(mutex, -1));
    benchmark::DoNotOptimize(zvReleaseMutex(mutex));
  }
  ZvHandle mutex;
};

void BM_WaitRelease_Unregistered(benchmark::State& state) {
  RawLockUnlock primitive;
  WaitRelease path;
  compareRoundByRound(state, std::ref(primitive), std::ref(path));
}
BENCHMARK(BM_WaitRelease_Unregistered)->Iterations(300)->UseRealTime()->Threads(1)->Threads(4);

// A host thread's IThread as a host would write it: a robust recursive
// pthread mutex as its own lock and a count of the framework locks.
class HostThread final : public IThread {
 public:
  HostThread() : id_(static_cast<int>(syscall(SYS_gettid))) {}
  int getStatus() override { return RUNNING; }
  int getId() override { return id_; }
  bool start(bool) override { return false; }
  int suspend(int) override { return RUNNING; }
  int resume() override { return RUNNING; }
  int stop(int) override { return RUNNING; }
  int terminate(int) override { return RUNNING; }
  bool kill() override { return false; }
  bool lock(int) override {
    if (pthread_mutex_lock(&own_.mutex) != 0) return false;
    ++locks_;
    return true;
  }
  bool unlock() override {
    if (locks_ > 0) --locks_;
    return pthread_mutex_unlock(&own_.mutex) == 0;
  }
  bool join(int) override { return true; }

 private:
  const int id_;
  RawMutex own_;
  int locks_ = 0;
};

void BM_WaitRelease_RegisteredHostThread(benchmark::State& state) {
  HostThread host;
  zvRegisterThread(&host);
  {
    RawLockUnlock primitive;
    WaitRelease path;
    compareRoundByRound(state, std::ref(primitive), std::ref(path));
  }
  zvReleaseThread(&host);
}
BENCHMARK(BM_WaitRelease_RegisteredHostThread)->Iterations(300)->UseRealTime()->Threads(1)->Threads(4);

class Runner : public ZvThread {
 public:
  explicit Runner(std::function<void()> body) : body_(std::move(body)) {}
  ~Runner() override { join(-1); }

 protected:
  void run() override { body_(); }
  void setStatus(int code) override { status_.store(code); }

 private:
  std::function<void()> body_;
};

void BM_WaitRelease_RegisteredZvThread(benchmark::State& state) {
  // The rounds run on a ZvThread, so every wait and release goes through
  // its own lock.
  Runner runner([&] {
    RawLockUnlock primitive;
    WaitRelease path;
    compareRoundByRound(state, std::ref(primitive), std::ref(path));
  });
  runner.start(true);
}
BENCHMARK(BM_WaitRelease_RegisteredZvThread)->Iterations(300)->UseRealTime();

std::atomic<int> sharedCounter{0};

void BM_NextUniqueID(benchmark::State& state) {
  compareRoundByRound(
      state, [] { benchmark::DoNotOptimize(sharedCounter.fetch_add(1)); },
      [] { benchmark::DoNotOptimize(zvNextUniqueID()); });
}
BENCHMARK(BM_NextUniqueID)->Iterations(300)->UseRealTime()->Threads(1)->Threads(4);

void BM_EventSignalWait(benchmark::State& state) {
  ZvHandle event = zvCreateEvent();
  for (auto _ : state) {
    zvSignalEvent(event);
    benchmark::DoNotOptimize(zvWaitForEvent(event, 0));
  }
  zvCloseEvent(event);
}
BENCHMARK(BM_EventSignalWait);

}  // namespace
