#include "names.h"

#include <cstring>

namespace zv_parser {

int compareNames(const char* a, const char* b, bool caseSensitive) {
  if (a == nullptr || b == nullptr) return (a != nullptr) - (b != nullptr);
  const auto* p = reinterpret_cast<const unsigned char*>(a);
  const auto* q = reinterpret_cast<const unsigned char*>(b);
  if (caseSensitive) return std::strcmp(a, b);
  for (;; ++p, ++q) {
    const unsigned char x = foldAscii(*p);
    const unsigned char y = foldAscii(*q);
    if (x != y) return x < y ? -1 : 1;
    if (x == 0) return 0;
  }
}

std::unique_ptr<char[]> copyText(const char* text) {
  if (text == nullptr) return nullptr;
  const size_t size = std::strlen(text) + 1;
  std::unique_ptr<char[]> copy(new char[size]);
  std::memcpy(copy.get(), text, size);
  return copy;
}

}  // namespace zv_parser
