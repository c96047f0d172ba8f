// Property kinds and values as the flat-ascii text spells them.
#pragma once

#include <cstddef>

#include <zvParser/property.h>

namespace zv_parser {

// The dataKind of a keyword matched ignoring A-Z letter case, or -1.
int kindOfKeyword(const char* keyword);
// DOUBLE, INT, STRING, BOOL and LONG.
bool isSingleValueKind(int kind);

// A property of `kind` from `count` (at least one) value texts: the first
// for a single value, all of them in order for an array.
IProperty* makeProperty(int kind, const char* name, const char* const* values, size_t count);

}  // namespace zv_parser
