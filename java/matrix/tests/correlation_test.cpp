#include "correlation.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using mtr::Vector;
using namespace mtr::corr;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

const char kNotEnough[] =
    "WARNING from Matrix library:\nClass ..... : mtr::corr\nFunction .. : pearson\n"
    "Message ... : Not enough input values, correlation is undefined.\n";
const char kConstant[] =
    "WARNING from Matrix library:\nClass ..... : mtr::corr\nFunction .. : pearson\n"
    "Message ... : Constant vectors, correlation is undefined.\n";

using Routine = double (*)(const Vector<double>&, const Vector<double>&);

struct Outcome {
  double value;
  std::string printed;
};

Outcome run(Routine routine, const std::vector<double>& x, const std::vector<double>& y) {
  Vector<double> vx(x.size(), x.data());
  Vector<double> vy(y.size(), y.data());
  testing::internal::CaptureStdout();
  const double value = routine(vx, vy);
  return {value, testing::internal::GetCapturedStdout()};
}

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b)); }

struct Case {
  const char* name;
  Routine routine;
  std::vector<double> x, y;
  double expected;  // NaN: expect NaN
  const char* printed;
  double within;
};

TEST(Correlation, DocumentedValues) {
  const Case cases[] = {
      {"pearson linear", pearson, {1, 2, 3}, {2, 4, 6}, 1.0, "", 1e-15},
      {"kendall linear", kendall, {1, 2, 3}, {2, 4, 6}, 1.0, "", 0},
      {"spearman linear", spearman, {1, 2, 3}, {2, 4, 6}, 1.0, "", 0},
      {"pearson one constant", pearson, {5, 5, 5}, {1, 2, 3}, 0.0, "", 0},
      {"pearson both constant", pearson, {7, 7}, {7, 7}, kNaN, kConstant, 0},
      {"pearson nothing valid", pearson, {kNaN, 1}, {2, kInf}, kNaN, kNotEnough, 0},
      {"kendall nothing valid", kendall, {kNaN, 1}, {2, kInf}, kNaN, kNotEnough, 0},
      {"kendall one valid", kendall, {1, kNaN}, {2, 3}, kNaN, "", 0},
      {"kendall mixed", kendall, {1, 2, 3}, {3, 1, 2}, -1.0 / 3, "", 0},
      {"spearman tied", spearman, {1, 2, 2}, {1, 2, 3}, std::sqrt(3.0) / 2, "", 1e-15},
      {"spearman untied", spearman, {1, 2, 3, 4}, {1, 3, 2, 4}, 0.8, "", 1e-15},
      {"spearman one value", spearman, {1}, {2}, kNaN, "", 0},
      {"spearman tied and constant", spearman, {1, 1}, {2, 2}, kNaN, kConstant, 0},
      // Only the valid positions are ranked and counted.
      {"spearman skips invalid", spearman, {1, kNaN, 2, 3, 4}, {1, 5, 3, 2, 4}, 0.8, "", 1e-15},
      // Where the plain sums neither overflow nor underflow the bound is the
      // absolute tolerance, whatever the magnitude.
      {"pearson small magnitudes", pearson, {1e-9, 2e-9, 3e-9}, {1, 2, 3}, 0.0, "", 0},
      {"pearson nearly constant near one half", pearson, {0.5, 0.5, 0.5 + 4e-8}, {1, 2, 3}, 0.0, "", 0},
      {"pearson just above the bound", pearson, {0.5, 0.5, 0.5 + 1e-7}, {1, 2, 3}, std::sqrt(3.0) / 2, "", 1e-9},
      // Squares that would underflow: the samples are scaled and the bound
      // taken relative to their magnitude.
      {"pearson tiny magnitudes", pearson, {1e-200, 2e-200, 3e-200}, {1, 2, 3}, 1.0, "", 1e-15},
      {"pearson both tiny", pearson, {1e-200, 2e-200, 3e-200}, {3e-200, 1e-200, 2e-200}, -0.5, "", 1e-15},
      {"pearson tiny and zero", pearson, {0, 0, 0}, {1e-200, 2e-200, 3e-200}, 0.0, "", 0},
      {"pearson subnormal", pearson, {4e-320, 8e-320, 1.2e-319}, {1, 2, 3}, 1.0, "", 1e-3},
      {"pearson tiny constant", pearson, {1e-200, 1e-200}, {2e-200, 2e-200}, kNaN, kConstant, 0},
      {"pearson huge magnitudes", pearson, {1e200, 2e200, 3e200}, {3e200, 1e200, 2e200}, -0.5, "", 1e-15},
      {"pearson nearly constant", pearson, {0.1, 0.1, 0.1}, {1, 2, 3}, 0.0, "", 0},
      {"pearson extremes", pearson, {1e308, -1e308, 1e308}, {1, -1, 1}, 1.0, "", 1e-15},
      {"pearson huge and constant", pearson, {0x1p1000, 0x1p1000, 0x1p1000}, {1e300, 2e300, 3e300}, 0.0, "", 0},
      {"pearson huge against tiny", pearson, {1e300, 2e300, 3e300}, {3e-300, 1e-300, 2e-300}, -0.5, "", 1e-15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome out = run(c.routine, c.x, c.y);
    if (std::isnan(c.expected)) {
      EXPECT_TRUE(std::isnan(out.value)) << out.value;
    } else {
      EXPECT_NEAR(out.value, c.expected, c.within);
    }
    EXPECT_EQ(out.printed, c.printed);
  }
}

TEST(Correlation, SamplesOfDifferentLengthsUseTheCommonPart) {
  EXPECT_EQ(run(kendall, {1, 2, 3, 9}, {1, 2, 3}).value, 1.0);
  EXPECT_NEAR(run(pearson, {1, 2, 3}, {2, 4, 6, -100}).value, 1.0, 1e-15);
}

// The definitions, pair by pair.
double directKendall(const std::vector<double>& x, const std::vector<double>& y) {
  int64_t concordant = 0, discordant = 0, valid = 0;
  const size_t n = std::min(x.size(), y.size());
  for (size_t j = 0; j < n; ++j) {
    if (!std::isfinite(x[j]) || !std::isfinite(y[j])) continue;
    ++valid;
    for (size_t k = j + 1; k < n; ++k) {
      if (!std::isfinite(x[k]) || !std::isfinite(y[k])) continue;
      const int sx = (x[k] > x[j]) - (x[k] < x[j]);
      const int sy = (y[k] > y[j]) - (y[k] < y[j]);
      if (sx * sy > 0) ++concordant;
      if (sx * sy < 0) ++discordant;
    }
  }
  if (valid == 0) return kNaN;
  return static_cast<double>(concordant - discordant) /
         (static_cast<double>(valid - 1) * (static_cast<double>(valid) * 0.5));
}

double directSpearman(const std::vector<double>& x, const std::vector<double>& y) {
  std::vector<double> vx, vy;
  for (size_t i = 0; i < std::min(x.size(), y.size()); ++i) {
    if (std::isfinite(x[i]) && std::isfinite(y[i])) {
      vx.push_back(x[i]);
      vy.push_back(y[i]);
    }
  }
  const size_t n = vx.size();
  std::vector<double> rx(n), ry(n);
  bool tied = false;
  double d2 = 0.0;
  for (size_t i = 0; i < n; ++i) {
    size_t tiesX = 0, belowX = 0, tiesY = 0, belowY = 0;
    for (size_t j = 0; j < n; ++j) {
      if (std::fabs(vx[j] - vx[i]) < kTolerance) ++tiesX;
      else if (vx[j] < vx[i]) ++belowX;
      if (std::fabs(vy[j] - vy[i]) < kTolerance) ++tiesY;
      else if (vy[j] < vy[i]) ++belowY;
    }
    rx[i] = belowX + (tiesX - 1) / 2.0;
    ry[i] = belowY + (tiesY - 1) / 2.0;
    d2 += (rx[i] - ry[i]) * (rx[i] - ry[i]);
    if (tiesX > 1 || tiesY > 1) tied = true;
  }
  if (tied) {
    Vector<double> ranksX(n, rx.data()), ranksY(n, ry.data());
    return pearson(ranksX, ranksY);
  }
  const double count = n;
  return 1.0 - 6.0 * d2 / (count * (count * count - 1.0));
}

// Values from a few levels, with ties within the tolerance (and just outside
// it), signed zeros, NaN and infinities.
double draw(std::mt19937& random) {
  static const double kLevels[] = {-3, -1, -0.0, 0.0, 1, 1 + 1e-15, 1 + 3e-15, 2, 2.5, 1e300, -1e300};
  const uint32_t r = random() % 40;
  if (r == 0) return kNaN;
  if (r == 1) return kInf;
  if (r == 2) return -kInf;
  if (r < 20) return kLevels[r % 11];
  return std::ldexp(static_cast<double>(random() % 1000) - 500, static_cast<int>(random() % 8) - 4);
}

TEST(Correlation, FastRoutinesMatchTheDefinitionsBitForBit) {
  std::mt19937 random(11);
  for (int round = 0; round < 300; ++round) {
    const size_t n = random() % 120;
    std::vector<double> x(n), y(n);
    for (size_t i = 0; i < n; ++i) {
      x[i] = draw(random);
      y[i] = round % 3 == 0 ? x[i] * 2 : draw(random);
    }
    const Outcome k = run(kendall, x, y);
    const Outcome s = run(spearman, x, y);
    testing::internal::CaptureStdout();
    const double expectedK = directKendall(x, y);
    const double expectedS = directSpearman(x, y);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(sameBits(k.value, expectedK)) << round << ": " << k.value << " vs " << expectedK;
    ASSERT_TRUE(sameBits(s.value, expectedS)) << round << ": " << s.value << " vs " << expectedS;
  }
}

// Exact integer counts hold past 2^32 concordant pairs.
TEST(Correlation, KendallCountsBeyondThirtyTwoBits) {
  const size_t n = 100000;
  std::vector<double> x(n), y(n);
  for (size_t i = 0; i < n; ++i) x[i] = y[i] = static_cast<double>(i);
  EXPECT_EQ(run(kendall, x, y).value, 1.0);
  for (size_t i = 0; i < n; ++i) y[i] = -x[i];
  EXPECT_EQ(run(kendall, x, y).value, -1.0);
}

}  // namespace
