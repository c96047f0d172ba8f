// The input stage: copy, sort, coincidence check and the one-time jitter;
// and the conversion of the recorded rows.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>

#include "triangulator.h"

using triangulation::Site;

namespace {

// Sites that cannot be placed sort after every other site.
bool unplaced(const Site& s) { return std::isnan(s.x) || std::isnan(s.y); }

// A total order: by y, then x; sites with a coordinate that is not a number
// come last, among themselves in input order.
int compareSites(const Site& a, const Site& b) {
  const bool ua = unplaced(a);
  const bool ub = unplaced(b);
  if (ua || ub) {
    if (ua != ub) return ua ? 1 : -1;
    return a.index < b.index ? -1 : (a.index > b.index ? 1 : 0);
  }
  if (a.y < b.y) return -1;
  if (a.y > b.y) return 1;
  if (a.x < b.x) return -1;
  if (a.x > b.x) return 1;
  return 0;
}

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

  sites_.resize(static_cast<std::size_t>(n));
  for (int32_t i = 0; i < n; ++i) {
    Site& s = sites_[static_cast<std::size_t>(i)];
    s.x = x[i];
    s.y = y[i];
    s.index = i;
    s.refs = 0;
    s.next_free = nullptr;
  }
  sortSites();
  swept_ = static_cast<int32_t>(
      std::partition_point(sites_.begin(), sites_.end(), [](const Site& s) { return !unplaced(s); }) -
      sites_.begin());

  if (!hasCoincidentNeighbours()) return;
  // Coincident copies are pulled apart once. The jitter can reorder sites
  // and make others meet, so the array is sorted and checked again before
  // anything reaches the sweep.
  jitter(100.0 * DBL_EPSILON, uniform);
  sortSites();
  if (hasCoincidentNeighbours()) status_ = COINCIDENT;
}

void Triangulator::sortSites() {
  std::sort(sites_.begin(), sites_.end(),
            [](const Site& a, const Site& b) { return compareSites(a, b) < 0; });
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
  std::memcpy(out, rows_.get(), elements * sizeof(int32_t));
  return out;
}
