#include "scratch.h"

#include <cstdint>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "vector.h"

namespace {

constexpr size_t kLarge = size_t{1} << 20;

// A large working block handed back is handed out again to the same
// thread, pages already mapped, instead of going back to the allocator.
TEST(KeptScratch, ALargeBlockComesBackToItsThread) {
  size_t held;
  void* first = mtr::takeScratch(kLarge, &held);
  ASSERT_NE(first, nullptr);
  static_cast<char*>(first)[kLarge - 1] = 1;
  mtr::giveScratch(first, kLarge);
  void* again = mtr::takeScratch(kLarge, &held);
  EXPECT_EQ(again, first);
  mtr::giveScratch(again, kLarge);

  // The copies the natives make are vectors: the same holds for them.
  const double* data = nullptr;
  {
    mtr::Vector<double> v(kLarge / sizeof(double));
    ASSERT_TRUE(v.valid());
    data = v.data();
  }
  mtr::Vector<double> w(kLarge / sizeof(double));
  EXPECT_EQ(w.data(), data);
}

// A vector served from a larger kept block gives all of it back: the block
// still serves a request of its full size, rather than being kept as if it
// were as small as the vector, which would let a thread keep far more than
// the bound while counting little of it. On a thread of its own, which keeps
// nothing yet.
TEST(KeptScratch, AVectorGivesBackAllTheBlockItTook) {
  std::thread([] {
    size_t held;
    void* block = mtr::takeScratch(4 * kLarge, &held);
    ASSERT_NE(block, nullptr);
    mtr::giveScratch(block, 4 * kLarge);
    {
      mtr::Vector<double> v(kLarge / sizeof(double));
      ASSERT_EQ(v.data(), block);
    }
    void* again = mtr::takeScratch(4 * kLarge, &held);
    EXPECT_EQ(again, block);
    EXPECT_EQ(held, 4 * kLarge);
    mtr::giveScratch(again, held);
  }).join();
}

// Each thread keeps its own blocks: what one keeps, another never gets.
TEST(KeptScratch, ThreadsKeepTheirOwnBlocks) {
  size_t held;
  void* mine = mtr::takeScratch(kLarge, &held);
  ASSERT_NE(mine, nullptr);
  mtr::giveScratch(mine, kLarge);
  void* theirs = nullptr;
  std::thread other([&theirs] {
    size_t held;
    theirs = mtr::takeScratch(kLarge, &held);
    mtr::giveScratch(theirs, kLarge);
  });
  other.join();
  EXPECT_NE(theirs, mine);
  void* again = mtr::takeScratch(kLarge, &held);
  EXPECT_EQ(again, mine);
  mtr::giveScratch(again, kLarge);
}

// Threads that take and give blocks of several sizes at once, each on its
// own, and end holding some (freed at their exit).
TEST(KeptScratch, ManyThreadsAtOnce) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      size_t held;
      for (int round = 0; round < 200; ++round) {
        const size_t bytes = (size_t{64} << 10) << ((round + t) % 6);
        void* a = mtr::takeScratch(bytes, &held);
        void* b = mtr::takeScratch(bytes / 2 + 1, &held);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        ASSERT_NE(a, b);
        static_cast<char*>(a)[bytes - 1] = static_cast<char>(round);
        static_cast<char*>(b)[bytes / 2] = static_cast<char>(round);
        mtr::giveScratch(b, bytes / 2 + 1);
        mtr::giveScratch(a, bytes);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
}

}  // namespace
