// Kendall's tau-a in O(n log n): after sorting the valid pairs by x (then y),
// the discordant pairs are exactly the strict inversions of the y sequence,
// counted while merge-sorting it; the concordant ones follow from the pair
// total and the tie counts. The counts are exact integers, so the result is
// the same as that of comparing every pair.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <span>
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

// Sorts the n values ascending by a bottom-up merge sort between values and
// buffer, returns the number of pairs i < j with values[i] > values[j] and
// points sorted at the array that holds the result.
uint64_t sortCountingInversions(double* values, double* buffer, size_t n, const double*& sorted) {
  uint64_t inversions = 0;
  for (size_t width = 1; width < n; width *= 2) {
    for (size_t lo = 0; lo < n; lo += 2 * width) {
      const size_t mid = std::min(lo + width, n);
      const size_t hi = std::min(lo + 2 * width, n);
      size_t i = lo;
      size_t j = mid;
      size_t out = lo;
      // Without branches: which side goes next is unpredictable.
      while (i < mid && j < hi) {
        const bool right = values[j] < values[i];
        buffer[out++] = right ? values[j] : values[i];
        inversions += right ? mid - i : 0;
        j += right;
        i += !right;
      }
      while (i < mid) buffer[out++] = values[i++];
      while (j < hi) buffer[out++] = values[j++];
    }
    std::swap(values, buffer);
  }
  sorted = values;
  return inversions;
}

}  // namespace

double kendall(const Vector<double>& x, const Vector<double>& y) {
  const uint32_t n = std::min(x.size(), y.size());
  std::vector<std::pair<double, double>> pairs;
  pairs.reserve(n);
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
  // Left uninitialised: every element is written before it is read.
  const std::unique_ptr<double[]> ys(new double[valid]);
  const std::unique_ptr<double[]> buffer(new double[valid]);
  for (uint64_t i = 0; i < valid; ++i) ys[i] = pairs[i].second;
  const double* sortedYs = nullptr;
  const uint64_t discordant = sortCountingInversions(ys.get(), buffer.get(), valid, sortedYs);
  const uint64_t tiedY =
      tiedPairs(std::span<const double>(sortedYs, valid), [](double a, double b) { return a == b; });
  const uint64_t total = valid * (valid - 1) / 2;
  const uint64_t concordant = total - tiedX - tiedY + tiedBoth - discordant;

  const auto difference = static_cast<int64_t>(concordant) - static_cast<int64_t>(discordant);
  return static_cast<double>(difference) /
         (static_cast<double>(valid - 1) * (static_cast<double>(valid) * 0.5));
}

}  // namespace mtr::corr
