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

uint32_t hashName(const char* name, bool caseSensitive) {
  if (name == nullptr) return 0;
  // FNV-1a over the bytes as compared, then a final mix so that the low
  // bits, which pick the slot, depend on every byte.
  uint64_t hash = 0xcbf29ce484222325u;
  for (const auto* p = reinterpret_cast<const unsigned char*>(name); *p != 0; ++p) {
    hash = (hash ^ (caseSensitive ? *p : foldAscii(*p))) * 0x100000001b3u;
  }
  hash ^= hash >> 33;
  hash *= 0xff51afd7ed558ccdu;
  hash ^= hash >> 33;
  return static_cast<uint32_t>(hash);
}

std::unique_ptr<char[]> copyText(const char* text) {
  if (text == nullptr) return nullptr;
  const size_t size = std::strlen(text) + 1;
  std::unique_ptr<char[]> copy(new char[size]);
  std::memcpy(copy.get(), text, size);
  return copy;
}

}  // namespace zv_parser
