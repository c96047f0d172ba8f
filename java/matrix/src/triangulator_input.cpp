// The input stage: copy, sort, coincidence check and the one-time jitter;
// and the conversion of the recorded rows.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>

#include "triangulator.h"

using triangulation::Site;

namespace {

// Sites with a coordinate that is not a number or infinite have no position:
// they are set apart before sorting, so the order below is a strict weak
// order, and the sweep's squares stay finite.
bool placed(const Site& s) { return std::isfinite(s.x) && std::isfinite(s.y); }

// Inputs whose largest magnitude has a binary exponent in this range are swept
// as they are. Beyond it the squares and products of the sweep would overflow
// or underflow, so the input is scaled by a power of two to bring the largest
// magnitude into [0.5, 1): exact, and every test of the sweep compares
// quantities that scale alike, so the rows are those of the unscaled input
// swept in exact range.
constexpr int kLargestUnscaledExponent = 256;
constexpr int kSmallestUnscaledExponent = -255;

// By y, then x; an object rather than a function, so that the sort takes
// its comparisons inline.
struct BySweepOrder {
  bool operator()(const Site& a, const Site& b) const { return a.y < b.y || (a.y == b.y && a.x < b.x); }
};

// Every row the buffer can hold must fit in the caller's int array.
constexpr int64_t kMaxResultElements = std::numeric_limits<int32_t>::max();

}  // namespace

Triangulator::Triangulator(int32_t n, const double* x, const double* y, UniformSource uniform) {
  takeInput(n, x, y, uniform);
}

void Triangulator::takeInput(int32_t n, const double* x, const double* y, UniformSource uniform) {
  if (n <= 0 || x == nullptr || y == nullptr) return;
  const int64_t capacity = 2 * static_cast<int64_t>(n) + 100;
  if (3 * capacity > kMaxResultElements) {
    status_ = NO_POINTS;
    return;
  }
  capacity_ = static_cast<int32_t>(capacity);
  rows_ = std::make_unique_for_overwrite<int32_t[]>(static_cast<std::size_t>(capacity) * 3);

  sites_.reserve(static_cast<std::size_t>(n));
  for (int32_t i = 0; i < n; ++i) sites_.push_back(Site{x[i], y[i], {i}});
  scaleSites();
  sortSites();

  if (!hasCoincidentNeighbours()) return;
  // Coincident copies are pulled apart once. The jitter can reorder sites
  // and make others meet, so the array is sorted and checked again before
  // anything reaches the sweep.
  jitter(100.0 * DBL_EPSILON, uniform);
  sortSites();
  if (hasCoincidentNeighbours()) status_ = COINCIDENT;
}

void Triangulator::scaleSites() {
  double largest = 0.0;
  for (const Site& s : sites_) {
    if (!placed(s)) continue;
    largest = std::max({largest, std::fabs(s.x), std::fabs(s.y)});
  }
  if (largest == 0.0) return;
  int exponent = 0;
  std::frexp(largest, &exponent);
  if (exponent >= kSmallestUnscaledExponent && exponent <= kLargestUnscaledExponent) return;
  for (Site& s : sites_) {
    s.x = std::ldexp(s.x, -exponent);
    s.y = std::ldexp(s.y, -exponent);
  }
}

void Triangulator::sortSites() {
  // Unplaced sites stay last in input order and are never swept.
  const auto end = std::stable_partition(sites_.begin(), sites_.end(), placed);
  std::sort(sites_.begin(), end, BySweepOrder{});
  swept_ = static_cast<int32_t>(end - sites_.begin());
}

bool Triangulator::hasCoincidentNeighbours() const {
  for (std::size_t i = 1; i < static_cast<std::size_t>(swept_); ++i) {
    if (sites_[i].y == sites_[i - 1].y && sites_[i].x == sites_[i - 1].x) return true;
  }
  return false;
}

void Triangulator::jitter(double eps, UniformSource uniform) {
  for (Site& s : sites_) {
    s.x = ((0.5 - uniform()) * (eps + eps) + 1.0) * s.x;
    s.y = ((0.5 - uniform()) * (eps + eps) + 1.0) * s.y;
  }
}

int32_t* Triangulator::triangles() const {
  if (row_count_ == 0) return nullptr;
  const std::size_t elements = static_cast<std::size_t>(row_count_) * 3;
  int32_t* out = new int32_t[elements];
  for (std::size_t i = 0; i < elements; ++i) out[i] = sites_[static_cast<std::size_t>(rows_[i])].index;
  return out;
}
