// Pearson's coefficient from plain sums of squares and products, with the
// absolute tolerance as the bound for near-zero sums. Only where those sums
// overflow or lose bits to underflow are both samples scaled by powers of two
// and the sums redone; the bounds are then applied to what the plain sums
// stand for, the one of a sample below 1 in magnitude taken relative to its
// squared magnitude.
#include <algorithm>
#include <cfloat>
#include <cmath>

#include "correlation.h"
#include "correlation_warnings.h"

namespace mtr::corr {
namespace {

bool isValid(double x, double y) { return std::isfinite(x) && std::isfinite(y); }

struct Sums {
  double xx = 0.0;
  double yy = 0.0;
  double xy = 0.0;
};

// Sums of squares and products about the means of the valid positions, each
// value multiplied by its sample's scale first. False when a mean or a square
// lost bits to underflow or a sum overflowed.
bool sumsAboutMeans(const Vector<double>& x, const Vector<double>& y, uint32_t n, double count, double scaleX,
                    double scaleY, Sums* sums) {
  double sumX = 0.0;
  double sumY = 0.0;
  for (uint32_t i = 0; i < n; ++i) {
    if (!isValid(x[i], y[i])) continue;
    sumX += x[i] * scaleX;
    sumY += y[i] * scaleY;
  }
  const double meanX = sumX / count;
  const double meanY = sumY / count;
  bool exact = std::fabs(meanX) >= DBL_MIN || meanX == 0.0;
  exact = exact && (std::fabs(meanY) >= DBL_MIN || meanY == 0.0);
  Sums s;
  for (uint32_t i = 0; i < n; ++i) {
    if (!isValid(x[i], y[i])) continue;
    const double dx = x[i] * scaleX - meanX;
    const double dy = y[i] * scaleY - meanY;
    const double dxx = dx * dx;
    const double dyy = dy * dy;
    // |dx dy| lies between the two squares, so it is normal when they are.
    if ((dxx < DBL_MIN && dx != 0.0) || (dyy < DBL_MIN && dy != 0.0)) exact = false;
    s.xx += dxx;
    s.yy += dyy;
    s.xy += dx * dy;
  }
  *sums = s;
  return exact && std::isfinite(s.xx) && std::isfinite(s.yy) && std::isfinite(s.xy) &&
         std::isfinite(s.xx * s.yy);
}

// A double as mantissa times two to the exponent, so that products of very
// large or very small values are compared without overflow or underflow.
struct Scaled {
  double mantissa;
  int exponent;

  double value() const { return std::ldexp(mantissa, exponent); }
  Scaled times(const Scaled& other) const {
    int a = 0;
    int b = 0;
    const double ma = std::frexp(mantissa, &a);
    const double mb = std::frexp(other.mantissa, &b);
    return {ma * mb, a + b + exponent + other.exponent};
  }
};

// The exponent e with largest / 2^e in [0.5, 1), bounded so that 2^-e stays
// finite.
int exponentOf(double largest) {
  int exponent = 0;
  std::frexp(largest, &exponent);
  return std::max(exponent, -1000);
}

// The sum of squares of a sample scaled by 2^-e, measured against its bound:
// the tolerance itself for magnitudes of 1 and more, the tolerance times the
// squared magnitude below that, so that a sample of values near 1e-200 still
// varies.
Scaled againstBound(double scaledSum, int exponent, double largest) {
  if (exponent >= 1) return {scaledSum, 2 * exponent};
  if (largest == 0.0) return {0.0, 0};
  const double scaledLargest = std::ldexp(largest, -exponent);
  return {scaledSum / (scaledLargest * scaledLargest), 0};
}

double coefficient(const Sums& s) { return s.xy / std::sqrt(s.xx * s.yy); }

// sxy / sqrt(sxx syy) without the product leaving the range of doubles: an
// even power of two comes out of the square root exactly.
double scaledCoefficient(const Sums& s) {
  const Scaled product = Scaled{s.xx, 0}.times(Scaled{s.yy, 0});
  const int odd = product.exponent & 1;
  const double root = std::sqrt(std::ldexp(product.mantissa, odd));
  return std::ldexp(s.xy / root, -(product.exponent - odd) / 2);
}

}  // namespace

double pearson(const Vector<double>& x, const Vector<double>& y) {
  const uint32_t n = std::min(x.size(), y.size());
  double count = 0.0;
  for (uint32_t i = 0; i < n; ++i) {
    if (isValid(x[i], y[i])) count += 1.0;
  }
  if (count < 1.0) {
    warnNotEnoughValues();
    return std::nan("");
  }

  Sums plain;
  if (sumsAboutMeans(x, y, n, count, 1.0, 1.0, &plain)) {
    if (plain.xx < kTolerance && plain.yy < kTolerance) {
      warnConstantVectors();
      return std::nan("");
    }
    if (plain.xx * plain.yy < kTolerance) return 0.0;
    return coefficient(plain);
  }

  double largestX = 0.0;
  double largestY = 0.0;
  for (uint32_t i = 0; i < n; ++i) {
    if (!isValid(x[i], y[i])) continue;
    largestX = std::max(largestX, std::fabs(x[i]));
    largestY = std::max(largestY, std::fabs(y[i]));
  }
  const int exponentX = exponentOf(largestX);
  const int exponentY = exponentOf(largestY);
  Sums scaled;
  sumsAboutMeans(x, y, n, count, std::ldexp(1.0, -exponentX), std::ldexp(1.0, -exponentY), &scaled);
  const Scaled relativeX = againstBound(scaled.xx, exponentX, largestX);
  const Scaled relativeY = againstBound(scaled.yy, exponentY, largestY);
  if (relativeX.value() < kTolerance && relativeY.value() < kTolerance) {
    warnConstantVectors();
    return std::nan("");
  }
  if (relativeX.times(relativeY).value() < kTolerance) return 0.0;
  return scaledCoefficient(scaled);
}

}  // namespace mtr::corr
