#include "lu.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "lu_update.h"

#include <gtest/gtest.h>

namespace {

using mtr::Full;
using mtr::Vector;

std::vector<double> values(const Vector<double>& v) { return {v.data(), v.data() + v.size()}; }

TEST(LuDecompose, PivotsOnTheLargestMagnitudeAndKeepsTheEarliestOnEquals) {
  const double a1[] = {1, 2, 3, 4};
  Full<double> a(2, 2, a1);
  Vector<uint32_t> pivots(1);
  ASSERT_TRUE(mtr::luDecompose(a, pivots));
  EXPECT_EQ(pivots[0], 1u);
  EXPECT_EQ(a.row(0)[0], 3);
  EXPECT_EQ(a.row(0)[1], 4);
  EXPECT_DOUBLE_EQ(a.row(1)[0], 1.0 / 3);
  EXPECT_DOUBLE_EQ(a.row(1)[1], 2.0 / 3);

  const double a2[] = {2, 1, -2, 5};
  Full<double> b(2, 2, a2);
  ASSERT_TRUE(mtr::luDecompose(b, pivots));
  EXPECT_EQ(pivots[0], 0u);
  EXPECT_EQ(values(b), (std::vector<double>{2, 1, -1, 6}));
}

TEST(LuDecompose, ZeroPivotBeforeTheLastStepFails) {
  const double a1[] = {0, 1, 0, 2};
  Full<double> a(2, 2, a1);
  Vector<uint32_t> pivots(1);
  EXPECT_FALSE(mtr::luDecompose(a, pivots));

  const double a2[] = {1, 2, 2, 4};
  Full<double> b(2, 2, a2);
  EXPECT_TRUE(mtr::luDecompose(b, pivots));
  EXPECT_EQ(b.row(1)[1], 0.0);
}

struct SolveCase {
  std::string name;
  uint32_t n, m;
  std::vector<double> a, b, x;
};

TEST(LuSolve, SmallSystems) {
  const SolveCase cases[] = {
      {"diagonal, two right-hand sides", 2, 2, {2, 0, 0, 4}, {2, 4, 8, 12}, {1, 2, 2, 3}},
      {"exchange needed", 2, 1, {0, 1, 1, 0}, {2, 3}, {3, 2}},
      {"one by one", 1, 1, {4}, {2}, {0.5}},
      {"three by three with pivoting", 3, 1, {1, 2, 3, 4, 5, 6, 7, 8, 10}, {6, 15, 25}, {1, 1, 1}},
  };
  for (const SolveCase& c : cases) {
    SCOPED_TRACE(c.name);
    Full<double> a(c.n, c.n, c.a.data());
    Full<double> b(c.n, c.m, c.b.data());
    Full<double> x(1, 1);
    ASSERT_TRUE(mtr::luSolve(x, a, b));
    EXPECT_EQ(x.rows(), c.n);
    EXPECT_EQ(x.cols(), c.m);
    ASSERT_EQ(x.size(), c.x.size());
    for (size_t i = 0; i < c.x.size(); ++i) EXPECT_NEAR(x[i], c.x[i], 1e-12) << i;
  }
}

TEST(LuSolve, ZeroPivotLeavesTheResultAndRightHandSidesAlone) {
  const double a1[] = {0, 0, 0, 1};
  const double b1[] = {2, 3};
  Full<double> a(2, 2, a1);
  Full<double> b(2, 1, b1);
  Full<double> x(1, 1);
  x[0] = 42;
  EXPECT_FALSE(mtr::luSolve(x, a, b));
  EXPECT_EQ(x.rows(), 1u);
  EXPECT_EQ(x[0], 42);
  EXPECT_EQ(values(b), (std::vector<double>{2, 3}));
}

// The last pivot is divided by, not tested.
TEST(LuSolve, SingularInTheLastPivotStillSolves) {
  const double a1[] = {0};
  const double b1[] = {1};
  Full<double> a(1, 1, a1);
  Full<double> b(1, 1, b1);
  Full<double> x(1, 1);
  EXPECT_TRUE(mtr::luSolve(x, a, b));
  EXPECT_FALSE(std::isfinite(x[0]));

  const double a2[] = {1, 2, 2, 4};
  const double b2[] = {1, 2};
  Full<double> c(2, 2, a2);
  Full<double> d(2, 1, b2);
  EXPECT_TRUE(mtr::luSolve(x, c, d));
  EXPECT_EQ(values(d), (std::vector<double>{2, 1}));
  EXPECT_FALSE(std::isfinite(x[0]) && std::isfinite(x[1]));
}

TEST(LuSolve, ShapesThatDoNotFitAreRefused) {
  Full<double> x(1, 1);
  Full<double> notSquare(2, 3);
  Full<double> b(2, 1);
  EXPECT_FALSE(mtr::luSolve(x, notSquare, b));
  Full<double> a(2, 2);
  Full<double> shortB(3, 1);
  EXPECT_FALSE(mtr::luSolve(x, a, shortB));
}

TEST(Full, SizesThatDoNotFitAreAnAllocationFailure) {
  testing::internal::CaptureStdout();
  Full<double> huge(70000, 70000);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(huge.valid());
  EXPECT_EQ(huge.size(), 0u);
  EXPECT_EQ(out,
            "ERROR from Matrix library:\nClass ..... : mtr::Vector\nFunction .. : Vector()\n"
            "Message ... : allocation failed\n");

  Full<double> small(2, 2);
  testing::internal::CaptureStdout();
  EXPECT_FALSE(small.reshape(65536, 65536));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(small.rows(), 2u);
  EXPECT_EQ(small.size(), 4u);
}

// The decomposition and solve as first written: unblocked, one element at a
// time, the oracle for the roundings of every element.
// stop: the step that met a zero pivot, or n.
bool plainDecompose(std::vector<double>& a, size_t n, std::vector<uint32_t>& pivots, size_t* stop = nullptr) {
  pivots.assign(n, 0);
  if (stop != nullptr) *stop = n;
  for (size_t i = 0; i + 1 < n; ++i) {
    size_t pivot = i;
    double best = std::fabs(a[i * n + i]);
    for (size_t r = i + 1; r < n; ++r) {
      if (std::fabs(a[r * n + i]) > best) {
        pivot = r;
        best = std::fabs(a[r * n + i]);
      }
    }
    pivots[i] = pivot;
    if (best == 0.0) {
      if (stop != nullptr) *stop = i;
      return false;
    }
    if (pivot != i) {
      for (size_t c = 0; c < n; ++c) std::swap(a[i * n + c], a[pivot * n + c]);
    }
    for (size_t r = i + 1; r < n; ++r) {
      const double factor = a[r * n + i] / a[i * n + i];
      a[r * n + i] = factor;
      for (size_t c = i + 1; c < n; ++c) a[r * n + c] = a[r * n + c] - a[i * n + c] * factor;
    }
  }
  return true;
}

bool plainSolve(std::vector<double>& x, std::vector<double>& a, std::vector<double>& b, size_t n, size_t m) {
  std::vector<uint32_t> pivots;
  if (!plainDecompose(a, n, pivots)) return false;
  x.assign(n * m, 0.0);
  for (size_t i = 0; i + 1 < n; ++i) {
    for (size_t j = 0; j < m; ++j) std::swap(b[i * m + j], b[pivots[i] * m + j]);
  }
  for (size_t j = 0; j < m; ++j) {
    x[j] = b[j];
    for (size_t k = 1; k < n; ++k) {
      double sum = 0.0;
      for (size_t p = 0; p < k; ++p) sum += a[k * n + p] * x[p * m + j];
      x[k * m + j] = b[k * m + j] - sum;
    }
    x[(n - 1) * m + j] = x[(n - 1) * m + j] / a[(n - 1) * n + n - 1];
    for (size_t r = n - 1; r-- > 0;) {
      double sum = 0.0;
      for (size_t p = r + 1; p < n; ++p) sum += a[r * n + p] * x[p * m + j];
      x[r * m + j] = (x[r * m + j] - sum) / a[r * n + r];
    }
  }
  return true;
}

// The same bits, except that any NaN matches any NaN: which operand's NaN a
// sum or product passes on is the compiler's choice (it may swap the operands
// of a commutative operation), not a rounding.
bool sameBits(const double* a, const double* b, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (std::isnan(a[i]) && std::isnan(b[i])) continue;
    if (std::memcmp(&a[i], &b[i], sizeof(double)) != 0) return false;
  }
  return true;
}

// Systems of every kind the blocking must not tell apart from the plain
// loops: sizes around the vector widths and block edges, exact zero pivots
// early and late, near-singular and badly scaled matrices, signed zeros,
// infinities and NaN.
struct SystemKind {
  const char* name;
  void (*make)(std::mt19937&, std::vector<double>&, size_t);
};

const SystemKind kSystemKinds[] = {
    {"random", [](std::mt19937& r, std::vector<double>& a, size_t) {
       std::uniform_real_distribution<double> u(-1, 1);
       for (double& e : a) e = u(r);
     }},
    {"small integers with ties and signed zeros", [](std::mt19937& r, std::vector<double>& a, size_t) {
       for (double& e : a) e = static_cast<double>(static_cast<int>(r() % 7) - 3) * (r() % 2 ? 1.0 : -1.0) * 0.5;
     }},
    {"duplicate row: zero pivot late", [](std::mt19937& r, std::vector<double>& a, size_t n) {
       std::uniform_real_distribution<double> u(-1, 1);
       for (double& e : a) e = std::round(u(r) * 8);
       if (n > 1) {
         for (size_t c = 0; c < n; ++c) a[(n / 2) * n + c] = a[c];
       }
     }},
    {"zero first column", [](std::mt19937& r, std::vector<double>& a, size_t n) {
       std::uniform_real_distribution<double> u(-1, 1);
       for (size_t i = 0; i < a.size(); ++i) a[i] = i % n == 0 ? 0.0 : u(r);
     }},
    {"near singular", [](std::mt19937& r, std::vector<double>& a, size_t n) {
       std::uniform_real_distribution<double> u(-1, 1);
       for (double& e : a) e = u(r);
       if (n > 2) {
         for (size_t c = 0; c < n; ++c) a[(n - 1) * n + c] = a[c] + a[n + c] + u(r) * 1e-14;
       }
     }},
    {"badly scaled with infinities and NaN", [](std::mt19937& r, std::vector<double>& a, size_t) {
       std::uniform_real_distribution<double> u(-1, 1);
       for (double& e : a) e = std::ldexp(u(r), static_cast<int>(r() % 600) - 300);
       if (a.size() > 9) {
         a[a.size() / 3] = std::numeric_limits<double>::infinity();
         a[a.size() / 2 + 1] = std::numeric_limits<double>::quiet_NaN();
       }
     }},
    {"diagonally dominant", [](std::mt19937& r, std::vector<double>& a, size_t n) {
       std::uniform_real_distribution<double> u(-1, 1);
       for (double& e : a) e = u(r);
       for (size_t i = 0; i < n; ++i) a[i * n + i] += static_cast<double>(n);
     }},
};

TEST(LuSolve, SameBitsAsThePlainLoops) {
  const size_t sizes[] = {1, 2, 3, 5, 8, 9, 15, 16, 17, 31, 33, 47, 64, 65, 100, 129, 161};
  const size_t widths[] = {1, 3, 17};
  std::mt19937 random(5);
  for (const SystemKind& kind : kSystemKinds) {
    for (const size_t n : sizes) {
      for (const size_t m : widths) {
        if (n >= 100 && m != 3) continue;
        SCOPED_TRACE(testing::Message() << kind.name << ", n = " << n << ", m = " << m);
        std::vector<double> a(n * n);
        kind.make(random, a, n);
        std::vector<double> b(n * m);
        std::uniform_real_distribution<double> u(-4, 4);
        for (double& e : b) e = u(random);
        if (!b.empty()) b[0] = -0.0;

        std::vector<double> plainA = a, plainB = b, plainX;
        const bool expected = plainSolve(plainX, plainA, plainB, n, m);

        Full<double> fa(n, n, a.data());
        Full<double> fb(n, m, b.data());
        Full<double> fx(1, 1);
        fx[0] = 42;
        ASSERT_EQ(mtr::luSolve(fx, fa, fb), expected);
        if (expected) {
          ASSERT_TRUE(sameBits(fx.data(), plainX.data(), n * m)) << "solution";
          ASSERT_TRUE(sameBits(fb.data(), plainB.data(), n * m)) << "exchanged right-hand sides";
        } else {
          EXPECT_EQ(fx[0], 42);
          ASSERT_TRUE(sameBits(fb.data(), b.data(), n * m)) << "right-hand sides untouched";
        }

        // The factors, also where a zero pivot stopped the elimination.
        std::vector<double> plainF = a;
        std::vector<uint32_t> plainPivots;
        size_t stop = n;
        const bool decomposed = plainDecompose(plainF, n, plainPivots, &stop);
        Full<double> f(n, n, a.data());
        Vector<uint32_t> pivots(n);
        ASSERT_EQ(mtr::luDecompose(f, pivots), decomposed);
        ASSERT_TRUE(sameBits(f.data(), plainF.data(), n * n)) << "factors";
        for (size_t i = 0; i + 1 < n && i <= stop; ++i) ASSERT_EQ(pivots[i], plainPivots[i]) << "pivot " << i;
      }
    }
  }
}

// Each form of the update against the plain loop, element by element, on
// shapes that leave every kind of remainder, with signed zeros and
// non-finite values among the operands.
TEST(LuUpdate, EveryFormGivesThePlainLoopsBits) {
  struct Form {
    const char* name;
    mtr::LuUpdate update;
    bool runs;
  };
  const Form forms[] = {
      {"sse2", &mtr::luUpdateSse2, true},
      {"avx2", &mtr::luUpdateAvx2, __builtin_cpu_supports("avx2") != 0},
      {"avx512", &mtr::luUpdateAvx512, __builtin_cpu_supports("avx512f") != 0},
  };
  struct Shape {
    size_t rows, cols, depth;
  };
  const Shape shapes[] = {{1, 1, 1}, {7, 5, 3}, {13, 31, 9}, {6, 16, 1}, {200, 37, 20}, {25, 70, 140}, {3, 130, 300}};
  std::mt19937 random(3);
  for (const Form& form : forms) {
    if (!form.runs) continue;
    for (const Shape& shape : shapes) {
      SCOPED_TRACE(testing::Message() << form.name << " " << shape.rows << "x" << shape.cols << "x" << shape.depth);
      const size_t ld = std::max(shape.cols, shape.depth) + shape.depth + 3;
      const size_t rows = shape.rows + shape.depth;
      std::vector<double> storage(rows * ld);
      const double specials[] = {0.0, -0.0, std::numeric_limits<double>::infinity(), 1e-310, -1e300};
      std::uniform_real_distribution<double> u(-2, 2);
      for (double& e : storage) e = random() % 16 == 0 ? specials[random() % 5] : u(random);
      // u in rows [0, depth), columns [depth, depth + cols); l and c below.
      std::vector<double> expected = storage;
      double* cE = expected.data() + shape.depth * ld + shape.depth;
      const double* lE = expected.data() + shape.depth * ld;
      const double* uE = expected.data() + shape.depth;
      for (size_t r = 0; r < shape.rows; ++r) {
        for (size_t j = 0; j < shape.cols; ++j) {
          double acc = cE[r * ld + j];
          for (size_t p = 0; p < shape.depth; ++p) acc = acc - uE[p * ld + j] * lE[r * ld + p];
          cE[r * ld + j] = acc;
        }
      }
      form.update(storage.data() + shape.depth * ld + shape.depth, storage.data() + shape.depth * ld,
                  storage.data() + shape.depth, shape.rows, shape.cols, shape.depth, ld);
      ASSERT_TRUE(sameBits(storage.data(), expected.data(), storage.size()));
    }
  }
}

}  // namespace
