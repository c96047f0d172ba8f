// Property kinds and values as the flat-ascii text spells them.
#pragma once

#include <string>
#include <vector>

#include <zvParser/property.h>

namespace zv_parser {

// The dataKind of a keyword matched ignoring A-Z letter case, or -1.
int kindOfKeyword(const char* keyword);
// DOUBLE, INT, STRING, BOOL and LONG.
bool isSingleValueKind(int kind);

using FieldIterator = std::vector<std::string>::const_iterator;

// A property of `kind` from at least one value text: the first for a single
// value, all of them in order for an array.
IProperty* makeProperty(int kind, const std::string& name, FieldIterator first, FieldIterator last);

}  // namespace zv_parser
