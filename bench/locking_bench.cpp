// The framework's most frequent paths beside the primitives beneath them, in
// one run: a thread-aware wait and release on a free mutex, for an
// unregistered thread and for a thread running as a ZvThread (registered,
// never suspended), against a robust recursive pthread mutex; and
// zvNextUniqueID against an atomic increment. With several threads each
// thread has a mutex of its own; the id counter and the atomic are shared.
#include <benchmark/benchmark.h>

#include <pthread.h>

#include <atomic>
#include <functional>

#include <zvSystem/zvSystem.h>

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

void BM_Primitive_RobustMutexLockUnlock(benchmark::State& state) {
  RawMutex raw;
  for (auto _ : state) {
    benchmark::DoNotOptimize(pthread_mutex_lock(&raw.mutex));
    benchmark::DoNotOptimize(pthread_mutex_unlock(&raw.mutex));
  }
}
BENCHMARK(BM_Primitive_RobustMutexLockUnlock)->Threads(1)->Threads(4);

void BM_WaitRelease_Unregistered(benchmark::State& state) {
  ZvHandle mutex = zvCreateMutex();
  for (auto _ : state) {
    benchmark::DoNotOptimize(zvWaitForMutex(mutex, -1));
    benchmark::DoNotOptimize(zvReleaseMutex(mutex));
  }
  zvCloseMutex(mutex);
}
BENCHMARK(BM_WaitRelease_Unregistered)->Threads(1)->Threads(4);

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
  ZvHandle mutex = zvCreateMutex();
  // The benchmark loop itself runs on a ZvThread so every wait and release
  // goes through its own lock.
  Runner runner([&] {
    for (auto _ : state) {
      benchmark::DoNotOptimize(zvWaitForMutex(mutex, -1));
      benchmark::DoNotOptimize(zvReleaseMutex(mutex));
    }
  });
  runner.start(true);
  zvCloseMutex(mutex);
}
BENCHMARK(BM_WaitRelease_RegisteredZvThread);

std::atomic<int> sharedCounter{0};

void BM_Primitive_AtomicIncrement(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(sharedCounter.fetch_add(1));
}
BENCHMARK(BM_Primitive_AtomicIncrement)->Threads(1)->Threads(4);

void BM_NextUniqueID(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(zvNextUniqueID());
}
BENCHMARK(BM_NextUniqueID)->Threads(1)->Threads(4);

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
