// The tiled update behind LuUpdate, for one vector type V. Included by one
// translation unit per instruction set, each compiled for that set; the
// anonymous namespace keeps the copies apart.
//
// A tile of rows x vectors of c stays in registers while the depth loop runs
// over it, so c is read and written once per call instead of once per step.
// Lanes are independent elements, and each element's products and
// differences happen in the same order as in the plain loop; the build
// forbids contracting them into fused multiply-adds.
#pragma once

#include <cstddef>
#include <cstring>

namespace mtr {
namespace {

template <typename V>
constexpr size_t kLanes = sizeof(V) / sizeof(double);

template <typename V>
inline V load(const double* p) {
  V v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <typename V>
inline void store(double* p, V v) {
  std::memcpy(p, &v, sizeof v);
}

// Every lane x; not 0 + x, which would turn -0.0 into +0.0.
template <typename V>
inline V broadcast(double x) {
  V v;
  for (size_t i = 0; i < kLanes<V>; ++i) v[i] = x;
  return v;
}

template <typename V, int Rows, int Vectors>
inline void tile(double* c, size_t ldc, const double* l, size_t ldl, const double* u, size_t ldu, size_t depth) {
  constexpr size_t W = kLanes<V>;
  V acc[Rows][Vectors];
#pragma GCC unroll 8
  for (int r = 0; r < Rows; ++r) {
#pragma GCC unroll 4
    for (int v = 0; v < Vectors; ++v) acc[r][v] = load<V>(c + r * ldc + v * W);
  }
  for (size_t p = 0; p < depth; ++p) {
    V b[Vectors];
#pragma GCC unroll 4
    for (int v = 0; v < Vectors; ++v) b[v] = load<V>(u + p * ldu + v * W);
#pragma GCC unroll 8
    for (int r = 0; r < Rows; ++r) {
      const V f = broadcast<V>(l[r * ldl + p]);
#pragma GCC unroll 4
      for (int v = 0; v < Vectors; ++v) acc[r][v] = acc[r][v] - b[v] * f;
    }
  }
#pragma GCC unroll 8
  for (int r = 0; r < Rows; ++r) {
#pragma GCC unroll 4
    for (int v = 0; v < Vectors; ++v) store<V>(c + r * ldc + v * W, acc[r][v]);
  }
}

// Columns [j, j + width) of every row, width = Vectors lanes wide.
template <typename V, int Rows, int Vectors>
inline void columnBlock(double* c, const double* l, const double* u, size_t ldu, size_t rows, size_t depth,
                        size_t ld) {
  size_t r = 0;
  for (; r + Rows <= rows; r += Rows) tile<V, Rows, Vectors>(c + r * ld, ld, l + r * ld, ld, u, ldu, depth);
  for (; r < rows; ++r) tile<V, 1, Vectors>(c + r * ld, ld, l + r * ld, ld, u, ldu, depth);
}

template <typename V, int Rows, int Vectors>
void updateTiled(double* c, const double* l, const double* u, size_t rows, size_t cols, size_t depth, size_t ld) {
  constexpr size_t W = kLanes<V>;
  constexpr size_t kWide = Vectors * W;
  // Rows are taken in blocks whose part of l stays in the second-level
  // cache while every column block passes over it.
  constexpr size_t kRowBlock = 192;
  // One column block of u, copied together so that its rows do not compete
  // for the same cache sets when ld is a power of two.
  constexpr size_t kMaxDepth = 128;
  alignas(64) double packed[kMaxDepth * kWide];
  if (depth > kMaxDepth) {
    for (size_t p0 = 0; p0 < depth; p0 += kMaxDepth) {
      const size_t part = depth - p0 < kMaxDepth ? depth - p0 : kMaxDepth;
      updateTiled<V, Rows, Vectors>(c, l + p0, u + p0 * ld, rows, cols, part, ld);
    }
    return;
  }
  for (size_t r0 = 0; r0 < rows; r0 += kRowBlock) {
    const size_t blockRows = rows - r0 < kRowBlock ? rows - r0 : kRowBlock;
    double* cBlock = c + r0 * ld;
    const double* lBlock = l + r0 * ld;
    size_t j = 0;
    for (; j + kWide <= cols; j += kWide) {
      for (size_t p = 0; p < depth; ++p) std::memcpy(packed + p * kWide, u + p * ld + j, kWide * sizeof(double));
      columnBlock<V, Rows, Vectors>(cBlock + j, lBlock, packed, kWide, blockRows, depth, ld);
    }
    for (; j + W <= cols; j += W) columnBlock<V, Rows, 1>(cBlock + j, lBlock, u + j, ld, blockRows, depth, ld);
    for (; j < cols; ++j) {
      for (size_t r = 0; r < blockRows; ++r) {
        double* e = cBlock + r * ld + j;
        const double* lr = lBlock + r * ld;
        double acc = *e;
        for (size_t p = 0; p < depth; ++p) acc = acc - u[p * ld + j] * lr[p];
        *e = acc;
      }
    }
  }
}

}  // namespace
}  // namespace mtr
