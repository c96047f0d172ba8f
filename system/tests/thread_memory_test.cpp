// What a thread looked up stays in memory no longer than the thread needs
// it, however the thread ends. Unnamed mutexes are counted through the
// process's aligned allocations: each one sits on a cache line of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include <zvSystem/sync.h>
#include <zvSystem/thread.h>

namespace {

std::atomic<long> liveLines{0};

constexpr std::size_t kLine = 64;

}  // namespace

// Each block is preceded by a header of one alignment unit holding its size.
void* operator new(std::size_t size, std::align_val_t alignment) {
  const std::size_t unit = static_cast<std::size_t>(alignment);
  void* block = std::aligned_alloc(unit, (size + unit - 1) / unit * unit + unit);
  if (!block) throw std::bad_alloc();
  *static_cast<std::size_t*>(block) = size;
  if (size == kLine && unit == kLine) liveLines.fetch_add(1);
  return static_cast<char*>(block) + unit;
}

void operator delete(void* pointer, std::align_val_t alignment) noexcept {
  if (!pointer) return;
  const std::size_t unit = static_cast<std::size_t>(alignment);
  void* block = static_cast<char*>(pointer) - unit;
  if (*static_cast<std::size_t*>(block) == kLine && unit == kLine) liveLines.fetch_sub(1);
  std::free(block);
}

void operator delete(void* pointer, std::size_t, std::align_val_t alignment) noexcept {
  operator delete(pointer, alignment);
}

namespace {

enum class Ending { kReturns, kKillsItself, kTerminatesItself, kKilledByAnother };

// Uses a mutex of its own, closes it, then ends as asked.
class UsesAMutex final : public ZvThread {
 public:
  explicit UsesAMutex(Ending ending) : ending_(ending) {}
  ~UsesAMutex() override {
    if (getStatus() != CREATED && getStatus() != ENDED) kill();
  }
  std::atomic<bool> used{false};

 protected:
  void run() override {
    ZvHandle mutex = zvCreateMutex();
    if (zvWaitForMutex(mutex, -1)) zvReleaseMutex(mutex);
    zvCloseMutex(mutex);
    used.store(true);
    switch (ending_) {
      case Ending::kReturns:
        return;
      case Ending::kKillsItself:
        kill();
        break;
      case Ending::kTerminatesItself:
        terminate(-1);
        break;
      case Ending::kKilledByAnother:
        break;
    }
    for (;;) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  void setStatus(int code) override { status_.store(code); }

 private:
  const Ending ending_;
};

class ThreadMemoryTest : public ::testing::TestWithParam<Ending> {};

// The threads are neither joined nor deleted until the end: the memory must
// go when the thread ends, not when its owner next looks at it.
TEST_P(ThreadMemoryTest, ClosedMutexesAThreadUsedAreFreedWhenItEnds) {
  constexpr int kThreads = 20;
  std::vector<std::unique_ptr<UsesAMutex>> threads;
  for (int i = 0; i < kThreads; ++i) threads.push_back(std::make_unique<UsesAMutex>(GetParam()));
  // Each thread object holds a mutex of its own (its own lock).
  const long before = liveLines.load();
  for (auto& each : threads) {
    UsesAMutex& thread = *each;
    ASSERT_TRUE(thread.start(false));
    while (!thread.used.load()) std::this_thread::sleep_for(std::chrono::microseconds(100));
    if (GetParam() == Ending::kKilledByAnother) {
      ASSERT_TRUE(thread.kill());
    }
  }
  const auto mostFreed = [&] { return liveLines.load() - before < kThreads / 2; };
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!mostFreed() && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(mostFreed()) << liveLines.load() - before << " mutexes kept by the lookups of ended threads";
  for (auto& thread : threads) EXPECT_TRUE(thread->join(-1));
}

INSTANTIATE_TEST_SUITE_P(Endings, ThreadMemoryTest,
                         ::testing::Values(Ending::kReturns, Ending::kKillsItself, Ending::kTerminatesItself,
                                           Ending::kKilledByAnother),
                         [](const auto& info) {
                           switch (info.param) {
                             case Ending::kReturns:
                               return "Returns";
                             case Ending::kKillsItself:
                               return "KillsItself";
                             case Ending::kTerminatesItself:
                               return "TerminatesItself";
                             case Ending::kKilledByAnother:
                               return "KilledByAnother";
                           }
                           return "";
                         });

}  // namespace
