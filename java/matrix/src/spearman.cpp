// Spearman's coefficient in O(n log n). Whether |v - w| < tolerance holds is
// monotonic in v and in w (rounding is monotonic), so over the sorted values
// the positions tied with w form one run, and its ends only move right as w
// grows: two pointers find, for every value, the count below it and the count
// tied with it that comparing every pair would find.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "correlation.h"

namespace mtr::corr {
namespace {

// Zero-based mid-ranks of values: below + (tied - 1) / 2, where tied counts
// the values within the tolerance (itself included) and below the others
// that are smaller. Sets anyTies when some value is tied with another.
std::vector<double> midRanks(const std::vector<double>& values, bool& anyTies) {
  const size_t n = values.size();
  // Values beside their positions, sorted together: the walk below reads
  // them in order without chasing indices.
  std::vector<std::pair<double, uint32_t>> sorted(n);
  for (size_t i = 0; i < n; ++i) sorted[i] = {values[i], static_cast<uint32_t>(i)};
  std::sort(sorted.begin(), sorted.end());

  std::vector<double> ranks(n);
  size_t lo = 0;  // first value not below the current one by the tolerance
  size_t hi = 0;  // first value above the current one by the tolerance
  for (size_t k = 0; k < n; ++k) {
    const double w = sorted[k].first;
    while (lo < n && sorted[lo].first - w <= -kTolerance) ++lo;
    while (hi < n && sorted[hi].first - w < kTolerance) ++hi;
    const size_t tied = hi - lo;
    if (tied > 1) anyTies = true;
    ranks[sorted[k].second] = static_cast<double>(lo) + static_cast<double>(tied - 1) / 2.0;
  }
  return ranks;
}

}  // namespace

double spearman(const Vector<double>& x, const Vector<double>& y) {
  const uint32_t n = std::min(x.size(), y.size());
  std::vector<double> vx;
  std::vector<double> vy;
  vx.reserve(n);
  vy.reserve(n);
  for (uint32_t i = 0; i < n; ++i) {
    if (std::isfinite(x[i]) && std::isfinite(y[i])) {
      vx.push_back(x[i]);
      vy.push_back(y[i]);
    }
  }

  bool tied = false;
  const std::vector<double> rx = midRanks(vx, tied);
  const std::vector<double> ry = midRanks(vy, tied);
  const auto valid = static_cast<uint32_t>(vx.size());
  if (tied) {
    const Vector<double> ranksX(valid, rx.data());
    const Vector<double> ranksY(valid, ry.data());
    if (!ranksX.valid() || !ranksY.valid()) return std::nan("");
    return pearson(ranksX, ranksY);
  }
  double d2 = 0.0;
  for (uint32_t i = 0; i < valid; ++i) {
    const double d = rx[i] - ry[i];
    d2 += d * d;
  }
  const double count = valid;
  return 1.0 - 6.0 * d2 / (count * (count * count - 1.0));
}

}  // namespace mtr::corr
