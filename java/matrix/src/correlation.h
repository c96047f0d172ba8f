// Correlation coefficients of two samples over their first
// min(size x, size y) positions. A position counts only when both its values
// are finite. Undefined results are NaN, most with a warning on standard
// output.
#pragma once

#include "vector.h"

namespace mtr::corr {

// Absolute bound for near-zero sums of squares and for Spearman's ties:
// ten times the double machine epsilon.
constexpr double kTolerance = 2.220446049250313e-15;

// Pearson's coefficient; 0.0 when one sample is constant, NaN with a warning
// when both are or no position counts.
double pearson(const Vector<double>& x, const Vector<double>& y);

// Kendall's tau-a; NaN with a warning when no position counts.
double kendall(const Vector<double>& x, const Vector<double>& y);

// Spearman's coefficient on zero-based mid-ranks, values within the
// tolerance of each other tied; with ties, Pearson's coefficient of the ranks.
double spearman(const Vector<double>& x, const Vector<double>& y);

}  // namespace mtr::corr
