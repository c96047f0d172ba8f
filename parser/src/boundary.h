// Exported functions end where the library does: whatever fails inside them
// (memory running out, a size the allocator refuses, a stream set to throw)
// becomes their failed result, never an exception in the caller's frame.
// The guard is zvSystem's, a template of its private code.
#pragma once

#include "../../system/src/boundary.h"

namespace zv_parser {

using zv::failsQuietly;

}  // namespace zv_parser
