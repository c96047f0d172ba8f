#include "text_copy.h"

#include <cstring>

namespace zv {

char* copyText(const char* text) {
  const std::size_t size = std::strlen(text) + 1;
  char* copy = new char[size];
  std::memcpy(copy, text, size);
  return copy;
}

}  // namespace zv
