// LuUpdate for processors with AVX-512F; compiled with -mavx512f.
#include "lu_update.h"
#include "lu_update_tiles.h"

namespace mtr {

void luUpdateAvx512(double* c, const double* l, const double* u, size_t rows, size_t cols, size_t depth, size_t ld) {
  using V = double __attribute__((vector_size(64)));
  updateTiled<V, 6, 2>(c, l, u, rows, cols, depth, ld);
}

}  // namespace mtr
