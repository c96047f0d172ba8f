// The cost of the framework's most frequent path: a thread-aware wait and
// release on a free mutex, for an unregistered thread and for a thread
// running as a ZvThread (registered, never suspended).
#include <benchmark/benchmark.h>

#include <functional>

#include <zvSystem/zvSystem.h>

namespace {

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
