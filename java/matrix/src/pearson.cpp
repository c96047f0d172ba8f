// Both samples are scaled by powers of two before the sums, so that no
// square overflows or underflows for any finite input. Scaling by a power of
// two is exact: the coefficient is the same as that of the plain sums
// wherever those do not overflow.
#include <algorithm>
#include <cmath>

#include "correlation.h"
#include "correlation_warnings.h"

namespace mtr::corr {
namespace {

bool isValid(double x, double y) { return std::isfinite(x) && std::isfinite(y); }

// The power of two that brings the largest magnitude into [0.5, 1); the
// exponent is bounded so that the factor itself stays finite.
double scaleFor(double largest) {
  int exponent = 0;
  std::frexp(largest, &exponent);
  return std::ldexp(1.0, -std::max(exponent, -1000));
}

// A sample is constant when its sum of squares is below the tolerance, taken
// relative to the sample's squared magnitude when that is below 1: a sample
// of values near 1e-9 still varies.
bool isConstant(double scaledSumOfSquares, double scale, double largest) {
  const double scaledLargest = largest * scale;
  const double bound = kTolerance * std::min(scale * scale, scaledLargest * scaledLargest);
  return scaledSumOfSquares < bound;
}

}  // namespace

double pearson(const Vector<double>& x, const Vector<double>& y) {
  const uint32_t n = std::min(x.size(), y.size());
  double count = 0.0;
  double largestX = 0.0;
  double largestY = 0.0;
  for (uint32_t i = 0; i < n; ++i) {
    if (!isValid(x[i], y[i])) continue;
    count += 1.0;
    largestX = std::max(largestX, std::fabs(x[i]));
    largestY = std::max(largestY, std::fabs(y[i]));
  }
  if (count < 1.0) {
    warnNotEnoughValues();
    return std::nan("");
  }

  const double scaleX = scaleFor(largestX);
  const double scaleY = scaleFor(largestY);
  double sumX = 0.0;
  double sumY = 0.0;
  for (uint32_t i = 0; i < n; ++i) {
    if (!isValid(x[i], y[i])) continue;
    sumX += x[i] * scaleX;
    sumY += y[i] * scaleY;
  }
  const double meanX = sumX / count;
  const double meanY = sumY / count;
  double sxx = 0.0;
  double syy = 0.0;
  double sxy = 0.0;
  for (uint32_t i = 0; i < n; ++i) {
    if (!isValid(x[i], y[i])) continue;
    const double dx = x[i] * scaleX - meanX;
    const double dy = y[i] * scaleY - meanY;
    sxx += dx * dx;
    syy += dy * dy;
    sxy += dx * dy;
  }

  const bool constantX = isConstant(sxx, scaleX, largestX);
  const bool constantY = isConstant(syy, scaleY, largestY);
  if (constantX && constantY) {
    warnConstantVectors();
    return std::nan("");
  }
  if (constantX || constantY) return 0.0;
  return sxy / std::sqrt(sxx * syy);
}

}  // namespace mtr::corr
