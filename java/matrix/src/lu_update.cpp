// LuUpdate on the baseline instruction set, and the choice among the forms.
#include "lu_update.h"

#include "lu_update_tiles.h"

namespace mtr {

void luUpdateSse2(double* c, const double* l, const double* u, size_t rows, size_t cols, size_t depth, size_t ld) {
  using V = double __attribute__((vector_size(16)));
  updateTiled<V, 4, 2>(c, l, u, rows, cols, depth, ld);
}

LuUpdate luUpdateKernel() {
  static const LuUpdate chosen = [] {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f")) return &luUpdateAvx512;
    if (__builtin_cpu_supports("avx2")) return &luUpdateAvx2;
    return &luUpdateSse2;
  }();
  return chosen;
}

}  // namespace mtr
