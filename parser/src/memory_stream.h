// An input stream over bytes the caller keeps, read in place.
#pragma once

#include <cstddef>
#include <istream>
#include <streambuf>

namespace zv_parser {

class MemoryInput : private std::streambuf, public std::istream {
 public:
  MemoryInput(const char* data, size_t size) : std::istream(static_cast<std::streambuf*>(this)) {
    // The buffer is only read; get areas are non-const by the interface.
    char* begin = const_cast<char*>(data);
    setg(begin, begin, begin + size);
  }
};

}  // namespace zv_parser
