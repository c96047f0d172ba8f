#include "lu.h"

#include <cmath>
#include <string>
#include <vector>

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

}  // namespace
