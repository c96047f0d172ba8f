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

namespace {

constexpr uint64_t kEachByte = 0x0101010101010101u;

// A-Z folded to a-z in all eight bytes at once; no other byte changes.
uint64_t foldWord(uint64_t word) {
  const uint64_t low7 = word & (0x7f * kEachByte);
  const uint64_t atLeastA = low7 + (0x80 - 'A') * kEachByte;
  const uint64_t aboveZ = low7 + (0x80 - 'Z' - 1) * kEachByte;
  const uint64_t upper = atLeastA & ~aboveZ & ~word & (0x80 * kEachByte);
  return word | (upper >> 2);
}

uint64_t mixWord(uint64_t hash, uint64_t word) {
  hash = (hash ^ word) * 0x9e3779b97f4a7c15u;
  return hash ^ (hash >> 29);
}

}  // namespace

uint32_t hashName(const char* name, bool caseSensitive) {
  if (name == nullptr) return 0;
  // Eight bytes at a time, as compared; the final mix makes the low bits,
  // which pick the slot, depend on every byte.
  size_t length = std::strlen(name);
  uint64_t hash = length * 0xff51afd7ed558ccdu;
  for (; length >= 8; length -= 8, name += 8) {
    uint64_t word;
    std::memcpy(&word, name, 8);
    hash = mixWord(hash, caseSensitive ? word : foldWord(word));
  }
  if (length > 0) {
    uint64_t word = 0;
    std::memcpy(&word, name, length);
    hash = mixWord(hash, caseSensitive ? word : foldWord(word));
  }
  hash ^= hash >> 33;
  hash *= 0xc4ceb9fe1a85ec53u;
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
