// Kendall's tau-a in O(n log n): after sorting the valid pairs by x (then y),
// the discordant pairs are exactly the strict inversions of the y sequence,
// counted while merge-sorting it; the concordant ones follow from the pair
// total and the tie counts. The counts are exact integers, so the result is
// the same as that of comparing every pair.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "correlation.h"
#include "correlation_warnings.h"

namespace mtr::corr {
namespace {

// Pairs within runs of equal values of a sorted sequence.
template <typename Sequence, typename Equal>
uint64_t tiedPairs(const Sequence& sorted, Equal equal) {
  uint64_t pairs = 0;
  uint64_t run = 1;
  for (size_t i = 1; i <= sorted.size(); ++i) {
    if (i < sorted.size() && equal(sorted[i - 1], sorted[i])) {
      ++run;
    } else {
      pairs += run * (run - 1) / 2;
      run = 1;
    }
  }
  return pairs;
}

// Sorts v ascending (bottom-up merge sort) and returns the number of pairs
// i < j with v[i] > v[j].
uint64_t sortCountingInversions(std::vector<double>& v) {
  const size_t n = v.size();
  std::vector<double> buffer(n);
  uint64_t inversions = 0;
  for (size_t width = 1; width < n; width *= 2) {
    for (size_t lo = 0; lo < n; lo += 2 * width) {
      const size_t mid = std::min(lo + width, n);
      const size_t hi = std::min(lo + 2 * width, n);
      size_t i = lo;
      size_t j = mid;
      size_t out = lo;
      while (i < mid && j < hi) {
        if (v[j] < v[i]) {
          inversions += mid - i;
          buffer[out++] = v[j++];
        } else {
          buffer[out++] = v[i++];
        }
      }
      while (i < mid) buffer[out++] = v[i++];
      while (j < hi) buffer[out++] = v[j++];
    }
    v.swap(buffer);
  }
  return inversions;
}

}  // namespace

double kendall(const Vector<double>& x, const Vector<double>& y) {
  const uint32_t n = std::min(x.size(), y.size());
  std::vector<std::pair<double, double>> pairs;
  for (uint32_t i = 0; i < n; ++i) {
    if (std::isfinite(x[i]) && std::isfinite(y[i])) pairs.emplace_back(x[i], y[i]);
  }
  const uint64_t valid = pairs.size();
  if (valid == 0) {
    warnNotEnoughValues();
    return std::nan("");
  }

  std::sort(pairs.begin(), pairs.end());
  const uint64_t tiedX = tiedPairs(pairs, [](const auto& a, const auto& b) { return a.first == b.first; });
  const uint64_t tiedBoth = tiedPairs(pairs, [](const auto& a, const auto& b) { return a == b; });
  std::vector<double> ys(valid);
  for (uint64_t i = 0; i < valid; ++i) ys[i] = pairs[i].second;
  const uint64_t discordant = sortCountingInversions(ys);
  const uint64_t tiedY = tiedPairs(ys, [](double a, double b) { return a == b; });
  const uint64_t total = valid * (valid - 1) / 2;
  const uint64_t concordant = total - tiedX - tiedY + tiedBoth - discordant;

  const auto difference = static_cast<int64_t>(concordant) - static_cast<int64_t>(discordant);
  return static_cast<double>(difference) /
         (static_cast<double>(valid - 1) * (static_cast<double>(valid) * 0.5));
}

}  // namespace mtr::corr
