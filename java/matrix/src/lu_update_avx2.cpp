// LuUpdate for processors with AVX2; compiled with -mavx2.
#include "lu_update.h"
#include "lu_update_tiles.h"

namespace mtr {

void luUpdateAvx2(double* c, const double* l, const double* u, size_t rows, size_t cols, size_t depth, size_t ld) {
  using V = double __attribute__((vector_size(32)));
  updateTiled<V, 4, 2>(c, l, u, rows, cols, depth, ld);
}

}  // namespace mtr
