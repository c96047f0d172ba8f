#include "vector.h"

namespace mtr {

void reportAllocationFailure() { report(kAllocationFailed, kError, "mtr::Vector", "Vector()", nullptr); }

}  // namespace mtr
