// Exported functions end where the library does: whatever fails inside them
// (memory running out, most of all) becomes their failed result, never an
// exception in the caller's frame. The guard is zvSystem's, a template of its
// private code.
#pragma once

#include "../../system/src/boundary.h"
