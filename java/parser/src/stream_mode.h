// The file mode of a kind: text for kinds whose name holds "ascii" in any
// letter case, binary for all others.
#pragma once

#include <ios>

namespace zv_jvparser {

std::ios::openmode openMode(const char* kind, std::ios::openmode direction);

}  // namespace zv_jvparser
