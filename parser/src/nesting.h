// How deep commands may nest in what the readers accept and the writers
// produce. Deeper input is refused instead of exhausting the stack.
#pragma once

#include <cstddef>

namespace zv_parser {

// A root command is at depth 0; its deepest allowed descendant at
// kMaxCommandDepth - 1.
constexpr size_t kMaxCommandDepth = 1000;

}  // namespace zv_parser
