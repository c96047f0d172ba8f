// Every sum starts at 0.0 and adds its products in ascending order, one after
// another, so that results are the same to the last bit everywhere.
#include "lu.h"

#include <cmath>
#include <utility>

namespace mtr {

bool luDecompose(Full<double>& a, Vector<uint32_t>& pivots) {
  const uint32_t n = a.rows();
  if (!pivots.resize(n)) return false;
  for (uint32_t i = 0; i + 1 < n; ++i) {
    uint32_t pivot = i;
    double best = std::fabs(a.row(i)[i]);
    for (uint32_t r = i + 1; r < n; ++r) {
      const double candidate = std::fabs(a.row(r)[i]);
      if (candidate > best) {
        pivot = r;
        best = candidate;
      }
    }
    pivots[i] = pivot;
    if (best == 0.0) return false;
    if (pivot != i) std::swap_ranges(a.row(i), a.row(i) + n, a.row(pivot));

    const double* top = a.row(i);
    for (uint32_t r = i + 1; r < n; ++r) {
      double* row = a.row(r);
      const double factor = row[i] / top[i];
      row[i] = factor;
      for (uint32_t c = i + 1; c < n; ++c) row[c] = row[c] - top[c] * factor;
    }
  }
  return true;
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
  for (uint32_t j = 0; j < m; ++j) {
    x.row(0)[j] = b.row(0)[j];
    for (uint32_t k = 1; k < n; ++k) {
      const double* lower = a.row(k);
      double sum = 0.0;
      for (uint32_t p = 0; p < k; ++p) sum += lower[p] * x.row(p)[j];
      x.row(k)[j] = b.row(k)[j] - sum;
    }
    x.row(n - 1)[j] = x.row(n - 1)[j] / a.row(n - 1)[n - 1];
    for (uint32_t r = n - 1; r-- > 0;) {
      const double* upper = a.row(r);
      double sum = 0.0;
      for (uint32_t p = r + 1; p < n; ++p) sum += upper[p] * x.row(p)[j];
      x.row(r)[j] = (x.row(r)[j] - sum) / upper[r];
    }
  }
  return true;
}

}  // namespace mtr
