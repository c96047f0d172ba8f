// LU decomposition with partial pivoting and the matching solver.
#pragma once

#include <cstdint>

#include "vector.h"

namespace mtr {

// Factors the square matrix a in place: the unit lower factor below the
// diagonal (its unit diagonal not stored), the upper factor on and above it.
// pivots[i] is the row exchanged with row i at step i. False when an exact
// zero pivot is met before the last step; the last pivot is not tested.
bool luDecompose(Full<double>& a, Vector<uint32_t>& pivots);

// Solves a x = b for the n x n matrix a (overwritten by its factors) and the
// n x m right-hand sides b (rows exchanged in place); x is reshaped to n x m.
// False, with x and b untouched, when the decomposition fails or the shapes
// do not fit together.
bool luSolve(Full<double>& x, Full<double>& a, Full<double>& b);

}  // namespace mtr
