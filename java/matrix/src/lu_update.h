// The elimination update of the LU decomposition, the one loop nest that
// carries its cubic cost, in forms for the vector widths of the processor.
#pragma once

#include <cstddef>

namespace mtr {

// c[r][j] := c[r][j] - u[p][j] * l[r][p] for p = 0 .. depth - 1 in that
// order, for r < rows and j < cols, each product and each difference rounded
// on its own: every element gets the roundings of the plain elimination loop,
// however the work is tiled. All three are row-major with leading dimension ld.
using LuUpdate = void (*)(double* c, const double* l, const double* u, size_t rows, size_t cols, size_t depth,
                          size_t ld);

// The widest form the processor runs, chosen once.
LuUpdate luUpdateKernel();

void luUpdateAvx512(double* c, const double* l, const double* u, size_t rows, size_t cols, size_t depth, size_t ld);
void luUpdateAvx2(double* c, const double* l, const double* u, size_t rows, size_t cols, size_t depth, size_t ld);
void luUpdateSse2(double* c, const double* l, const double* u, size_t rows, size_t cols, size_t depth, size_t ld);

}  // namespace mtr
