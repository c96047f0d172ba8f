// The sign of the orientation of three points, exact: a rounded determinant
// decides when it is far enough from zero, and the few that are not are
// evaluated exactly. The check of the sweep's rows relies on it, so that thin
// triangles of near-coincident or near-collinear sites get their true sign.
#pragma once

#include <cmath>

namespace triangulation {

// The exact sign of orientation() below, without the shortcut.
int exactOrientation(double ax, double ay, double bx, double by, double cx, double cy);

// 1 when a, b, c turn counter-clockwise (x to the right, y upward), -1 when
// clockwise, 0 when they lie on one line. Exact for finite coordinates, as
// long as no product of two coordinate differences falls below the normal
// range of doubles.
inline int sign(double v) { return (v > 0.0) - (v < 0.0); }

inline int orientation(double ax, double ay, double bx, double by, double cx, double cy) {
  const double acx = ax - cx;
  const double bcx = bx - cx;
  const double acy = ay - cy;
  const double bcy = by - cy;
  const double left = acx * bcy;
  const double right = acy * bcx;
  const double det = left - right;
  // Terms of opposite sign (or a zero one) cannot cancel: the rounded
  // difference has the exact sign, since rounding keeps the sign of each
  // difference and product, while none underflows.
  double sum;
  if (left > 0.0) {
    if (right <= 0.0) return sign(det);
    sum = left + right;
  } else if (left < 0.0) {
    if (right >= 0.0) return sign(det);
    sum = -left - right;
  } else {
    // A zero difference makes the left term exactly zero; otherwise the
    // product underflowed.
    if (acx != 0.0 && bcy != 0.0) return exactOrientation(ax, ay, bx, by, cx, cy);
    return sign(bcx) * -sign(acy);
  }
  // Bound on the error of det: (3 + 16 e) e times the sum, e = 2^-53. Below
  // the normal range the bound no longer holds, so tiny sums go the exact way.
  constexpr double kBound = (3.0 + 16.0 * 0x1p-53) * 0x1p-53;
  constexpr double kSmallestSum = 0x1p-960;
  if (sum >= kSmallestSum && std::fabs(det) >= kBound * sum) return det > 0.0 ? 1 : -1;
  return exactOrientation(ax, ay, bx, by, cx, cy);
}

}  // namespace triangulation
