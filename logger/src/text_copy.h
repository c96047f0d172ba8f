#pragma once

namespace zv {

// A new[]-allocated copy of a NUL-terminated text, exactly its length plus
// one byte; the caller frees it with delete[].
char* copyText(const char* text);

}  // namespace zv
