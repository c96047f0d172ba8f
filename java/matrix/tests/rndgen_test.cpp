#include "rndgen.h"

#include <algorithm>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(RndGen, FirstOutputsForTheDefaultSeed) {
  RndGen fresh;
  RndGen seeded;
  seeded.nextU32();
  seeded.seed(5489u);
  for (RndGen* g : {&fresh, &seeded}) {
    EXPECT_EQ(g->nextU32(), 3499211612u);
    for (int i = 2; i < 10000; ++i) g->nextU32();
    EXPECT_EQ(g->nextU32(), 4123659995u);
  }
}

TEST(RndGen, MatchesTheReferenceGeneratorForOtherSeedsAcrossRegenerations) {
  for (uint32_t seed : {0u, 1u, 42u, 0xffffffffu, 0x9908b0dfu}) {
    RndGen g;
    g.seed(seed);
    std::mt19937 reference(seed);
    for (int i = 0; i < 3 * RndGen::kWords + 5; ++i) ASSERT_EQ(g.nextU32(), reference()) << seed << " @" << i;
  }
}

TEST(RndGen, DerivedDraws) {
  RndGen g;
  EXPECT_EQ(g.nextU31(), 3499211612u >> 1);

  g.seed(5489u);
  EXPECT_EQ(g.nextDouble(), 0.8147236863931789);

  g.seed(5489u);
  EXPECT_EQ(g.nextInRange(10, 0), 8);

  // An empty range still takes two draws.
  g.seed(5489u);
  EXPECT_EQ(g.nextInRange(5, 5), 5);
  std::mt19937 reference(5489u);
  reference.discard(2);
  EXPECT_EQ(g.nextU32(), reference());
}

TEST(RndGen, RangesStayWithinTheirBounds) {
  RndGen g;
  for (int i = 0; i < 10000; ++i) {
    const int32_t v = g.nextInRange(3, -4);
    ASSERT_GE(v, -4);
    ASSERT_LT(v, 3);
    const double d = g.nextDouble();
    ASSERT_GE(d, 0.0);
    ASSERT_LT(d, 1.0);
  }
  // The widest span wraps through the 32-bit limits and still fits.
  const int32_t wide = g.nextInRange(INT32_MAX, INT32_MIN);
  (void)wide;
}

TEST(RndGen, DeletedThroughTheInterface) {
  mtr::IRndGen* g = new RndGen;
  EXPECT_EQ(g->nextU32(), 3499211612u);
  delete g;
}

// Concurrent callers of the library-wide generator get, between them,
// exactly the doubles of consecutive pairs of the sequence: no pair is torn,
// lost or drawn twice.
TEST(LibraryWideGenerator, ConcurrentDrawsTakeWholeConsecutivePairs) {
  const double marker = mtr::uniform();
  RndGen reference;
  int skipped = 0;
  while (reference.nextDouble() != marker) ASSERT_LT(++skipped, 10000000) << "marker not in the sequence";

  constexpr int kThreads = 8;
  constexpr int kDraws = 20000;
  std::vector<std::vector<double>> drawn(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&drawn, t] {
      for (int i = 0; i < kDraws; ++i) drawn[t].push_back(mtr::uniform());
    });
  }
  for (std::thread& t : threads) t.join();

  std::vector<double> all;
  for (const auto& d : drawn) all.insert(all.end(), d.begin(), d.end());
  std::vector<double> expected;
  for (int i = 0; i < kThreads * kDraws; ++i) expected.push_back(reference.nextDouble());
  std::sort(all.begin(), all.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(all, expected);
}

}  // namespace
