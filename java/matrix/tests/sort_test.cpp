#include "sort.h"

#include "sort_replay.h"

#include <pthread.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

using mtr::Vector;

const double kNaN = std::numeric_limits<double>::quiet_NaN();

std::vector<double> values(const Vector<double>& v) { return {v.data(), v.data() + v.size()}; }
std::vector<uint32_t> values(const Vector<uint32_t>& v) { return {v.data(), v.data() + v.size()}; }

// The sort as first written: recursion on the left part, whatever its size.
template <typename Key, typename Companion>
void straightSort(std::vector<Key>& key, std::vector<Companion>* companion, size_t lo, size_t hi) {
  while (lo < hi) {
    const Key pivot = key[lo];
    size_t i = lo + 1, j = hi + 1;
    while (i < j) {
      if (pivot > key[i]) {
        ++i;
      } else {
        std::swap(key[i], key[j - 1]);
        if (companion) std::swap((*companion)[i], (*companion)[j - 1]);
        --j;
      }
    }
    const size_t p = i - 1;
    std::swap(key[lo], key[p]);
    if (companion) std::swap((*companion)[lo], (*companion)[p]);
    straightSort(key, companion, lo, p);
    lo = p + 1;
  }
}

// Bitwise equality, so that NaN positions count.
bool sameBits(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::memcmp(&a[i], &b[i], sizeof(double)) != 0) return false;
  }
  return true;
}

TEST(QuickSort, SmallTables) {
  struct Case {
    std::vector<double> in, sorted;
    std::vector<uint32_t> companion;
  };
  const Case cases[] = {
      {{3, 1, 2}, {1, 2, 3}, {1, 2, 0}},
      {{2, 1, 2, 1}, {1, 1, 2, 2}, {3, 1, 0, 2}},
      {{5}, {5}, {0}},
      {{1, 2, 3, 4}, {1, 2, 3, 4}, {0, 1, 2, 3}},
      // Zeros of both signs are equal: their order is the exchanges' order.
      {{-0.0, 0.0, -1}, {-1, -0.0, 0.0}, {2, 0, 1}},
  };
  for (const Case& c : cases) {
    Vector<double> v(c.in.size(), c.in.data());
    Vector<uint32_t> idx(c.in.size());
    for (uint32_t i = 0; i < idx.size(); ++i) idx[i] = i;
    mtr::quickSort(v, 0, v.size() - 1, &idx);
    EXPECT_TRUE(sameBits(values(v), c.sorted));
    EXPECT_EQ(values(idx), c.companion);
  }
}

TEST(QuickSort, NaNGoesRightOfItsPivotAndStopsNothing) {
  const std::vector<double> in = {2, kNaN, 1, 3, kNaN, 0};
  Vector<double> v(in.size(), in.data());
  mtr::quickSort(v, 0, v.size() - 1);
  std::vector<double> expected = in;
  straightSort<double, uint32_t>(expected, nullptr, 0, in.size() - 1);
  EXPECT_TRUE(sameBits(values(v), expected));
}

TEST(QuickSort, SubrangeOnly) {
  const std::vector<double> in = {9, 3, 1, 2, 0};
  Vector<double> v(in.size(), in.data());
  mtr::quickSort(v, 1, 3);
  EXPECT_EQ(values(v), (std::vector<double>{9, 1, 2, 3, 0}));
}

TEST(QuickSortByKey, KeysAreUnsigned) {
  const std::vector<double> in = {10, 20};
  const std::vector<uint32_t> keys = {0xffffffffu, 0};
  Vector<double> v(2, in.data());
  Vector<uint32_t> key(2, keys.data());
  mtr::quickSortByKey(v, key, 0, 1);
  EXPECT_EQ(values(v), (std::vector<double>{20, 10}));
  EXPECT_EQ(values(key), (std::vector<uint32_t>{0, 0xffffffffu}));
}

// Bounding the recursion changes no result: the same exchanges as the
// straight recursion, on random data with many ties and NaN.
TEST(QuickSort, SameResultsAsTheStraightRecursion) {
  std::mt19937 random(7);
  for (int round = 0; round < 200; ++round) {
    const size_t n = 1 + random() % 300;
    std::vector<double> in(n);
    std::vector<uint32_t> keys(n);
    for (size_t i = 0; i < n; ++i) {
      const uint32_t r = random();
      in[i] = r % 13 == 0 ? kNaN : static_cast<double>(r % 17) - 8;
      keys[i] = r % 5 == 0 ? 0xfffffff0u + r % 3 : r % 23;
    }
    std::vector<uint32_t> companion(n);
    for (size_t i = 0; i < n; ++i) companion[i] = i;

    Vector<double> v(n, in.data());
    Vector<uint32_t> idx(n, companion.data());
    mtr::quickSort(v, 0, n - 1, &idx);
    std::vector<double> expected = in;
    std::vector<uint32_t> expectedIdx = companion;
    straightSort(expected, &expectedIdx, 0, n - 1);
    ASSERT_TRUE(sameBits(values(v), expected));
    ASSERT_EQ(values(idx), expectedIdx);

    Vector<double> w(n, in.data());
    Vector<uint32_t> key(n, keys.data());
    mtr::quickSortByKey(w, key, 0, n - 1);
    std::vector<uint32_t> expectedKeys = keys;
    std::vector<double> moved = in;
    straightSort(expectedKeys, &moved, 0, n - 1);
    ASSERT_EQ(values(key), expectedKeys);
    ASSERT_TRUE(sameBits(values(w), moved));
  }
}

// Ordered input, and input of distinct keys, are recognised in one pass,
// two keys at a time: one NaN, or one zero of the other sign, wherever it
// stands (first, last, in a pair or alone at the end) must keep the input
// from passing as either.
TEST(QuickSort, OneOddKeyAnywhereInOrderedOrDistinctInput) {
  for (size_t n = 1; n <= 11; ++n) {
    for (size_t odd = 0; odd < n; ++odd) {
      for (const int order : {0, 1, 2}) {  // rising, falling, scattered
        for (const double oddKey : {kNaN, -0.0}) {
          std::vector<double> in(n);
          for (size_t i = 0; i < n; ++i) {
            const size_t rank = order == 0 ? i : order == 1 ? n - 1 - i : (i * 7 + 3) % n;
            in[i] = static_cast<double>(rank);
          }
          in[odd] = oddKey;
          SCOPED_TRACE(testing::Message() << "n = " << n << ", odd key at " << odd << ", order " << order);
          std::vector<uint32_t> companion(n);
          for (size_t i = 0; i < n; ++i) companion[i] = static_cast<uint32_t>(i);
          Vector<double> alone(n, in.data());
          mtr::quickSort(alone, 0, n - 1);
          std::vector<double> expected = in;
          straightSort<double, uint32_t>(expected, nullptr, 0, n - 1);
          ASSERT_TRUE(sameBits(values(alone), expected));
          Vector<double> v(n, in.data());
          Vector<uint32_t> idx(n, companion.data());
          mtr::quickSort(v, 0, n - 1, &idx);
          std::vector<uint32_t> expectedIdx = companion;
          expected = in;
          straightSort(expected, &expectedIdx, 0, n - 1);
          ASSERT_TRUE(sameBits(values(v), expected));
          ASSERT_EQ(values(idx), expectedIdx);
        }
      }
    }
  }
}

// Keys of every magnitude and sign, from random bit patterns (NaN and the
// negative zero left out, so any sort's result is the result): the order
// kept by the integer images the sorts sort by is the order of the doubles.
TEST(QuickSort, KeysFromRandomBitsSortAsDoubles) {
  std::mt19937_64 random(23);
  for (const size_t n : {5, 999, 1024, 3000}) {
    std::vector<double> in(n);
    for (double& key : in) {
      do {
        const uint64_t bits = random();
        std::memcpy(&key, &bits, sizeof key);
      } while (std::isnan(key) || (key == 0 && std::signbit(key)));
    }
    in[n / 2] = std::numeric_limits<double>::infinity();
    in[n / 3] = -std::numeric_limits<double>::infinity();
    std::vector<double> expected = in;
    std::sort(expected.begin(), expected.end());
    Vector<double> alone(n, in.data());
    mtr::quickSort(alone, 0, n - 1);
    EXPECT_TRUE(sameBits(values(alone), expected)) << "n = " << n;
    Vector<double> v(n, in.data());
    Vector<uint32_t> idx(n);
    for (uint32_t i = 0; i < n; ++i) idx[i] = i;
    mtr::quickSort(v, 0, n - 1, &idx);
    EXPECT_TRUE(sameBits(values(v), expected)) << "n = " << n;
    for (uint32_t i = 0; i < n; ++i) ASSERT_TRUE(std::memcmp(&in[idx[i]], &v[i], sizeof(double)) == 0);
  }
}

// Inputs shaped as callers pass them, with the ties that make the result
// depend on the partition: every sort must leave exactly what the straight
// recursion leaves, NaN and the sign of each zero included.
struct Shape {
  const char* name;
  std::function<double(std::mt19937&, size_t, size_t)> value;
};

std::vector<Shape> shapes() {
  auto pick = [](std::mt19937& r, std::initializer_list<double> from) {
    return *(from.begin() + r() % from.size());
  };
  return {
      {"random", [](std::mt19937& r, size_t, size_t) { return static_cast<double>(r()) / 4096.0; }},
      {"heavy ties", [](std::mt19937& r, size_t, size_t) { return static_cast<double>(r() % 5); }},
      {"ties, NaN and both zeros",
       [pick](std::mt19937& r, size_t, size_t) { return pick(r, {kNaN, 0.0, -0.0, 1.0, -1.0, 2.0, 0.5}); }},
      {"sparse NaN", [](std::mt19937& r, size_t, size_t) { return r() % 50 == 0 ? kNaN : static_cast<double>(r()); }},
      {"zeros of both signs among distinct values",
       [pick](std::mt19937& r, size_t i, size_t) { return r() % 4 == 0 ? pick(r, {0.0, -0.0}) : i + 1.0; }},
      {"sorted", [](std::mt19937&, size_t i, size_t) { return static_cast<double>(i); }},
      {"reversed", [](std::mt19937&, size_t i, size_t n) { return static_cast<double>(n - i); }},
      {"sorted with repeats", [](std::mt19937&, size_t i, size_t) { return static_cast<double>(i / 3); }},
      {"reversed with repeats", [](std::mt19937&, size_t i, size_t n) { return static_cast<double>((n - i) / 2); }},
      {"equal", [](std::mt19937&, size_t, size_t) { return 4.0; }},
      {"all NaN", [](std::mt19937&, size_t, size_t) { return kNaN; }},
      {"equal zeros of both signs", [pick](std::mt19937& r, size_t, size_t) { return pick(r, {0.0, -0.0}); }},
      {"equal with one NaN", [](std::mt19937&, size_t i, size_t n) { return i == n / 2 ? kNaN : 3.0; }},
      {"few distinct", [](std::mt19937& r, size_t, size_t) { return static_cast<double>(r() % 3) * 0.25; }},
      {"organ pipe", [](std::mt19937&, size_t i, size_t n) { return static_cast<double>(i < n / 2 ? i : n - i); }},
      {"sorted runs", [](std::mt19937&, size_t i, size_t) { return static_cast<double>(i % 17); }},
      {"sorted then a NaN", [](std::mt19937&, size_t i, size_t n) { return i + 1 == n ? kNaN : i * 1.0; }},
      {"reversed in threes", [](std::mt19937&, size_t i, size_t n) { return static_cast<double>((n - i) / 3); }},
      {"sorted, every third NaN",
       [](std::mt19937&, size_t i, size_t) { return i % 3 == 2 ? kNaN : static_cast<double>(i); }},
      {"reversed, every third NaN",
       [](std::mt19937&, size_t i, size_t n) { return i % 3 == 2 ? kNaN : static_cast<double>(n - i); }},
      {"sorted with repeats and NaN",
       [](std::mt19937&, size_t i, size_t) { return i % 5 == 4 ? kNaN : static_cast<double>(i / 3); }},
      {"reversed with repeats and NaN",
       [](std::mt19937&, size_t i, size_t n) { return i % 7 == 3 ? kNaN : static_cast<double>((n - i) / 4); }},
      {"equal, every third NaN", [](std::mt19937&, size_t i, size_t) { return i % 3 == 0 ? kNaN : 2.0; }},
      {"organ pipe with repeats",
       [](std::mt19937&, size_t i, size_t n) { return static_cast<double>((i < n / 2 ? i : n - i) / 2); }},
      {"valley", [](std::mt19937&, size_t i, size_t n) { return static_cast<double>(i < n / 2 ? n / 2 - i : i - n / 2); }},
      {"long teeth", [](std::mt19937&, size_t i, size_t n) { return static_cast<double>(i % (n / 8 + 1)); }},
      {"falling teeth", [](std::mt19937&, size_t i, size_t n) { return static_cast<double>((n - i) % 23); }},
      {"random with ties", [](std::mt19937& r, size_t, size_t n) { return static_cast<double>(r() % (n / 4 + 1)); }},
      {"sorted behind the greatest",
       [](std::mt19937&, size_t i, size_t n) { return static_cast<double>(i == 0 ? n : i / 2); }},
      {"reversed with zeros of both signs",
       [](std::mt19937&, size_t i, size_t n) { return i % 4 == 0 ? (i % 8 == 0 ? 0.0 : -0.0) : static_cast<double>(n - i); }},
      {"random walk", [](std::mt19937& r, size_t i, size_t) {
         // A walk over steps of -1, 0 and +1, starting afresh at index 0.
         thread_local double at = 0;
         if (i == 0) at = 0;
         at += static_cast<double>(r() % 3) - 1;
         return at;
       }},
      {"runs of every kind", [](std::mt19937& r, size_t i, size_t) {
         // Runs of 1 to 200 keys, each sorted, reversed, equal or random,
         // with a NaN now and then; starting afresh at index 0.
         thread_local size_t left = 0;
         thread_local int kind = 0;
         thread_local double base = 0;
         if (i == 0) left = 0;
         if (left == 0) {
           left = 1 + r() % 200;
           kind = static_cast<int>(r() % 4);
           base = static_cast<double>(r() % 50);
         }
         --left;
         if (r() % 97 == 0) return kNaN;
         switch (kind) {
           case 0: return base + static_cast<double>(200 - left) / 4;
           case 1: return base + static_cast<double>(left) / 4;
           case 2: return base;
           default: return static_cast<double>(r() % 60);
         }
       }},
      {"extreme magnitudes",
       [pick](std::mt19937& r, size_t, size_t) {
         return pick(r, {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                         std::numeric_limits<double>::max(), std::numeric_limits<double>::denorm_min(), -0.0, 0.0});
       }},
  };
}

// Keys for quickSortByKey from a shape's value: ties wherever values tie,
// and the top of the unsigned range where values are negative or NaN.
uint32_t keyOf(double value) {
  if (std::isnan(value)) return 0xffffffffu;
  if (value < 0) return 0xfffffff0u;
  return static_cast<uint32_t>(std::fmod(value, 4294967000.0));
}

// Runs all three sorts on in[lo..hi] (keys derived from in, and a companion
// that is not the identity, so that its moves show) and expects exactly
// what the straight recursion leaves.
void expectSameAsThePartition(const std::vector<double>& in, size_t lo, size_t hi,
                              const mtr::sorting::ReplayLimits& limits = {}) {
  const size_t n = in.size();
  std::vector<uint32_t> keys(n);
  for (size_t i = 0; i < n; ++i) keys[i] = keyOf(in[i]);
  std::vector<uint32_t> companion(n);
  for (size_t i = 0; i < n; ++i) companion[i] = static_cast<uint32_t>((i * 7919) % (n + 13));

  Vector<double> alone(n, in.data());
  mtr::quickSort(alone, lo, hi, nullptr, limits);
  std::vector<double> expected = in;
  straightSort<double, uint32_t>(expected, nullptr, lo, hi);
  ASSERT_TRUE(sameBits(values(alone), expected)) << "sort";

  Vector<double> v(n, in.data());
  Vector<uint32_t> idx(n, companion.data());
  mtr::quickSort(v, lo, hi, &idx, limits);
  std::vector<double> expectedValues = in;
  std::vector<uint32_t> expectedIdx = companion;
  straightSort(expectedValues, &expectedIdx, lo, hi);
  ASSERT_TRUE(sameBits(values(v), expectedValues)) << "isort";
  ASSERT_EQ(values(idx), expectedIdx) << "isort";

  Vector<double> w(n, in.data());
  Vector<uint32_t> key(n, keys.data());
  mtr::quickSortByKey(w, key, lo, hi, limits);
  std::vector<uint32_t> expectedKeys = keys;
  std::vector<double> moved = in;
  straightSort(expectedKeys, &moved, lo, hi);
  ASSERT_EQ(values(key), expectedKeys) << "permute";
  ASSERT_TRUE(sameBits(values(w), moved)) << "permute";
}

TEST(QuickSort, SameResultsAsThePartitionOnEveryShape) {
  const size_t sizes[] = {1, 2, 3, 4, 5, 7, 16, 33, 100, 257, 700};
  std::mt19937 random(11);
  for (const Shape& shape : shapes()) {
    for (const size_t n : sizes) {
      for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(testing::Message() << shape.name << ", n = " << n << ", round " << round);
        std::vector<double> in(n);
        for (size_t i = 0; i < n; ++i) in[i] = shape.value(random, i, n);
        // Sub-ranges as well as the whole array.
        const bool inner = round == 2 && n > 4;
        expectSameAsThePartition(in, inner ? 2 : 0, inner ? n - 2 : n - 1);
        if (HasFatalFailure()) return;
      }
    }
  }
}

// The replay chooses, partition by partition, between the partition itself
// and trees; with its limits moved, short inputs take every path: all
// partitions on trees, trees from the first lopsided partition on, and
// partitions on trees given up for the partition in place.
TEST(QuickSort, EveryWayOfReplayingGivesThePartitionsResult) {
  const mtr::sorting::ReplayLimits limits[] = {{1, 0, 0, 0}, {2, 3, 0, 0}, {6, 4, 1, 64}, {2, 0, 0, 4}, {3, 0, 0, 16}};
  const size_t sizes[] = {2, 3, 5, 9, 17, 40, 64, 150};
  std::mt19937 random(13);
  for (const auto& limit : limits) {
    for (const Shape& shape : shapes()) {
      for (const size_t n : sizes) {
        for (int round = 0; round < 2; ++round) {
          SCOPED_TRACE(testing::Message() << shape.name << ", n = " << n << ", round " << round << ", limits "
                                          << limit.shortRange << "/" << limit.balanced << "/"
                                          << limit.lopsidedBeforeTree << "/" << limit.manyReplacements);
          std::vector<double> in(n);
          for (size_t i = 0; i < n; ++i) in[i] = shape.value(random, i, n);
          const bool inner = round == 1 && n > 4;
          expectSameAsThePartition(in, inner ? 1 : 0, inner ? n - 2 : n - 1, limit);
          if (HasFatalFailure()) return;
        }
      }
    }
  }
}

// Lengths at which long runs of lopsided partitions are replayed on trees
// rather than in place. ZV_SORT_REPLAY_LENGTHS lists more lengths to try (by
// hand: the straight recursion that checks them is quadratic on these
// shapes), ZV_SORT_REPLAY_ROUNDS how many inputs of each shape and length.
std::vector<size_t> longerLengths() {
  std::vector<size_t> lengths = {300, 1000, 2500};
  if (const char* more = std::getenv("ZV_SORT_REPLAY_LENGTHS")) {
    std::istringstream in(more);
    for (size_t n; in >> n;) lengths.push_back(n);
  }
  return lengths;
}

int replayRounds() {
  const char* rounds = std::getenv("ZV_SORT_REPLAY_ROUNDS");
  return rounds != nullptr && std::atoi(rounds) > 0 ? std::atoi(rounds) : 1;
}

class QuickSortOnLongerInputs : public testing::TestWithParam<size_t> {};

TEST_P(QuickSortOnLongerInputs, SameResultsAsThePartition) {
  const Shape shape = shapes()[GetParam()];
  std::mt19937 random(static_cast<uint32_t>(GetParam()) + 101);
  const int rounds = replayRounds();
  for (const size_t n : longerLengths()) {
    for (int round = 0; round < rounds; ++round) {
      SCOPED_TRACE(testing::Message() << shape.name << ", n = " << n << ", round " << round);
      std::vector<double> in(n);
      for (size_t i = 0; i < n; ++i) in[i] = shape.value(random, i, n);
      expectSameAsThePartition(in, 0, n - 1);
      if (HasFatalFailure()) return;
      // A sub-range that starts and ends off the array's own ends.
      const size_t lo = random() % (n / 4);
      const size_t hi = n - 1 - random() % (n / 4);
      expectSameAsThePartition(in, lo, hi);
      if (HasFatalFailure()) return;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryShape, QuickSortOnLongerInputs, testing::Range<size_t>(0, shapes().size()),
                         [](const testing::TestParamInfo<size_t>& info) {
                           std::string name;
                           for (const char c : std::string(shapes()[info.param].name)) {
                             if (std::isalnum(static_cast<unsigned char>(c))) name += c;
                           }
                           return name;
                         });

// Runs call on a thread whose stack is far too small for a recursion as deep
// as the input is long.
void onSmallStack(const std::function<void()>& call) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 64 * 1024);
  pthread_t thread;
  auto body = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, body, const_cast<std::function<void()>*>(&call)), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

// Ordered, reversed and constant inputs make the first-element pivot split
// off one element at a time; the depth stays logarithmic all the same.
TEST(QuickSort, AdversarialInputsDoNotExhaustTheStack) {
  constexpr uint32_t n = 8000;
  const std::vector<std::function<double(uint32_t)>> shapes = {
      [](uint32_t i) { return static_cast<double>(i); },
      [](uint32_t i) { return static_cast<double>(n - i); },
      [](uint32_t) { return 1.0; },
      [](uint32_t i) { return static_cast<double>(i < n / 2 ? i : n - i); },
  };
  for (const auto& shape : shapes) {
    Vector<double> v(n);
    Vector<uint32_t> idx(n);
    for (uint32_t i = 0; i < n; ++i) {
      v[i] = shape(i);
      idx[i] = i;
    }
    onSmallStack([&] { mtr::quickSort(v, 0, n - 1, &idx); });
    for (uint32_t i = 1; i < n; ++i) ASSERT_LE(v[i - 1], v[i]);
    for (uint32_t i = 0; i < n; ++i) ASSERT_EQ(v[i], shape(idx[i]));

    Vector<double> w(n);
    Vector<uint32_t> key(n);
    for (uint32_t i = 0; i < n; ++i) {
      key[i] = static_cast<uint32_t>(shape(i));
      w[i] = i;
    }
    onSmallStack([&] { mtr::quickSortByKey(w, key, 0, n - 1); });
    for (uint32_t i = 1; i < n; ++i) ASSERT_LE(key[i - 1], key[i]);
  }
}

}  // namespace
