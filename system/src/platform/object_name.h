// Names of the layer's named objects in the operating system's namespaces.
#pragma once

#include <cstddef>
#include <string>

namespace zv::platform {

// Longest shared-memory name: the file name after the leading slash may
// have 255 bytes.
constexpr size_t kSharedMemoryNameLength = 250;

// `prefix` followed by `name` with every byte other than a letter, digit,
// '.', '-' or '_' written as '%' and two hex digits, so no caller's name can
// reach outside the namespace or into another kind's names. Results longer
// than `maxLength` keep a readable head and end in a 128-bit hash of the
// whole name.
std::string objectName(const char* prefix, const char* name, size_t maxLength);

}  // namespace zv::platform
