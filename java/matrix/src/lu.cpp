// Every element of the factors and of the solution gets exactly the
// roundings of the plain loops: the decomposition's updates of an element
// happen in step order, each product and difference rounded on its own, and
// every sum of the solve starts at 0.0 and adds its products in ascending
// order. What changes is only the order in which independent elements are
// visited, so that the work runs in cache-sized blocks on vector registers.
#include "lu.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

#include "lu_update.h"

namespace mtr {
namespace {

// Column blocks at most this wide are eliminated step by step.
constexpr size_t kNarrow = 16;
// Rows of the triangular part handled together.
constexpr size_t kTriangleRows = 8;

class Decomposition {
 public:
  Decomposition(Full<double>& a, Vector<uint32_t>& pivots)
      : a_(a.data()), n_(a.rows()), ld_(a.cols()), pivots_(pivots), update_(luUpdateKernel()) {}

  // True when no zero pivot was met; otherwise a holds what the plain loop
  // leaves when it stops at that step.
  bool run() { return factor(0, n_) == n_; }

 private:
  double* at(size_t r, size_t c) { return a_ + r * ld_ + c; }

  // Eliminates in columns [k, kc), which have had every step before k; the
  // steps are those of [k, kc) below n - 1. Row exchanges move whole rows.
  // Returns n, or the step that met a zero pivot, when every column of
  // [k, kc) has had the steps before it.
  size_t factor(size_t k, size_t kc) {
    if (kc - k <= kNarrow) return factorNarrow(k, kc);
    const size_t mid = k + (kc - k) / 2;
    const size_t stopped = factor(k, mid);
    apply(k, std::min({stopped, mid, n_ - 1}), mid, kc);
    if (stopped != n_) return stopped;
    return factor(mid, kc);
  }

  size_t factorNarrow(size_t k, size_t kc) {
    for (size_t i = k; i < kc && i + 1 < n_; ++i) {
      size_t pivot = i;
      double best = std::fabs(*at(i, i));
      for (size_t r = i + 1; r < n_; ++r) {
        const double candidate = std::fabs(*at(r, i));
        if (candidate > best) {
          pivot = r;
          best = candidate;
        }
      }
      pivots_[i] = static_cast<uint32_t>(pivot);
      if (best == 0.0) return i;
      if (pivot != i) std::swap_ranges(at(i, 0), at(i, 0) + n_, at(pivot, 0));
      const double diagonal = *at(i, i);
      for (size_t r = i + 1; r < n_; ++r) *at(r, i) = *at(r, i) / diagonal;
      update_(at(i + 1, i + 1), at(i + 1, i), at(i, i + 1), n_ - i - 1, kc - i - 1, 1, ld_);
    }
    return n_;
  }

  // Gives columns [c0, c1) the steps [k, end): rows k + 1 .. end - 1 become
  // rows of the upper factor, each from the rows above it; the rows from end
  // on take all the steps at once.
  void apply(size_t k, size_t end, size_t c0, size_t c1) {
    if (end <= k || c0 >= c1) return;
    const size_t width = c1 - c0;
    for (size_t b0 = k + 1; b0 < end; b0 += kTriangleRows) {
      const size_t b1 = std::min(b0 + kTriangleRows, end);
      update_(at(b0, c0), at(b0, k), at(k, c0), b1 - b0, width, b0 - k, ld_);
      for (size_t r = b0 + 1; r < b1; ++r) update_(at(r, c0), at(r, b0), at(b0, c0), 1, width, r - b0, ld_);
    }
    if (end < n_) update_(at(end, c0), at(end, k), at(k, c0), n_ - end, width, end - k, ld_);
  }

  double* a_;
  size_t n_;
  size_t ld_;
  Vector<uint32_t>& pivots_;
  LuUpdate update_;
};

// Forward and back substitution for the columns [j0, j0 + m) of x at once:
// each row of x is formed from whole rows before (or after) it, so the inner
// loops run along contiguous rows. sums holds m running sums.
void substitute(Full<double>& x, const Full<double>& a, const Full<double>& b, uint32_t j0, uint32_t m,
                double* sums) {
  const uint32_t n = a.cols();
  std::copy(b.row(0) + j0, b.row(0) + j0 + m, x.row(0) + j0);
  for (uint32_t k = 1; k < n; ++k) {
    const double* lower = a.row(k);
    std::fill(sums, sums + m, 0.0);
    for (uint32_t p = 0; p < k; ++p) {
      const double factor = lower[p];
      const double* xp = x.row(p) + j0;
      for (uint32_t j = 0; j < m; ++j) sums[j] = sums[j] + factor * xp[j];
    }
    const double* bk = b.row(k) + j0;
    double* xk = x.row(k) + j0;
    for (uint32_t j = 0; j < m; ++j) xk[j] = bk[j] - sums[j];
  }
  double* last = x.row(n - 1) + j0;
  const double corner = a.row(n - 1)[n - 1];
  for (uint32_t j = 0; j < m; ++j) last[j] = last[j] / corner;
  for (uint32_t r = n - 1; r-- > 0;) {
    const double* upper = a.row(r);
    std::fill(sums, sums + m, 0.0);
    for (uint32_t p = r + 1; p < n; ++p) {
      const double factor = upper[p];
      const double* xp = x.row(p) + j0;
      for (uint32_t j = 0; j < m; ++j) sums[j] = sums[j] + factor * xp[j];
    }
    double* xr = x.row(r) + j0;
    const double diagonal = upper[r];
    for (uint32_t j = 0; j < m; ++j) xr[j] = (xr[j] - sums[j]) / diagonal;
  }
}

}  // namespace

bool luDecompose(Full<double>& a, Vector<uint32_t>& pivots) {
  if (!pivots.resize(a.rows())) return false;
  return Decomposition(a, pivots).run();
}

bool luSolve(Full<double>& x, Full<double>& a, Full<double>& b) {
  const uint32_t n = a.cols();
  const uint32_t m = b.cols();
  if (n == 0 || a.rows() != n || b.rows() != n) return false;

  Vector<uint32_t> pivots(n - 1);
  if (!pivots.valid() || !luDecompose(a, pivots)) return false;
  if (!x.reshape(n, m)) return false;

  for (uint32_t i = 0; i + 1 < n; ++i) {
    if (pivots[i] != i) std::swap_ranges(b.row(i), b.row(i) + m, b.row(pivots[i]));
  }
  if (m == 0) return true;
  Vector<double> sums(m);
  if (sums.valid()) {
    substitute(x, a, b, 0, m, sums.data());
  } else {
    // Without room for a row of sums, one column at a time.
    double sum;
    for (uint32_t j = 0; j < m; ++j) substitute(x, a, b, j, 1, &sum);
  }
  return true;
}

}  // namespace mtr
