// Decimal numbers at the start of a text, read the same whatever the process
// locale: leading white space, an optional sign, then digits (for doubles
// with a decimal point and an exponent). Reading stops at the first byte that
// does not fit; a text that does not begin with a number gives 0.
#pragma once

#include <cstdint>

namespace zv_parser {

double parseDouble(const char* text);
// Values beyond the type's range are clamped to it.
int32_t parseInt32(const char* text);
int64_t parseInt64(const char* text);

}  // namespace zv_parser
