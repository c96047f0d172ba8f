#include "names.h"

#include <cstring>

#include "keyed_hash.h"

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

}  // namespace

uint32_t hashName(const char* name, bool caseSensitive) {
  if (name == nullptr) return 0;
  // Eight bytes at a time, folded as compared, through a hash keyed for this
  // process: names from files and messages cannot be chosen to collide.
  SipHash<1, 3> hash(processHashKey());
  const size_t length = std::strlen(name);
  size_t left = length;
  for (; left >= 8; left -= 8, name += 8) {
    uint64_t word;
    std::memcpy(&word, name, 8);
    hash.addWord(caseSensitive ? word : foldWord(word));
  }
  uint64_t tail = 0;
  std::memcpy(&tail, name, left);
  return static_cast<uint32_t>(hash.finish(caseSensitive ? tail : foldWord(tail), length));
}

std::unique_ptr<char[]> copyText(const char* text) {
  if (text == nullptr) return nullptr;
  const size_t size = std::strlen(text) + 1;
  std::unique_ptr<char[]> copy(new char[size]);
  std::memcpy(copy.get(), text, size);
  return copy;
}

}  // namespace zv_parser
