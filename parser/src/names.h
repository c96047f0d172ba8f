// Ordering of names used as keys: null before every text, then unsigned
// bytes, optionally with A-Z folded to a-z (no other byte changes).
#pragma once

#include <cstdint>
#include <memory>

namespace zv_parser {

inline unsigned char foldAscii(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}

// Negative, zero or positive as a sorts before, equal to or after b.
int compareNames(const char* a, const char* b, bool caseSensitive);

// A hash that agrees with compareNames: names that compare equal hash alike.
// It is keyed with a secret drawn for each process (keyed_hash.h), so names
// from files and messages cannot be chosen to collide.
uint32_t hashName(const char* name, bool caseSensitive);

template <bool CaseSensitive>
struct NameLess {
  bool operator()(const char* a, const char* b) const {
    return compareNames(a, b, CaseSensitive) < 0;
  }
};

// An owned copy of a text (including its NUL); null stays null.
std::unique_ptr<char[]> copyText(const char* text);

}  // namespace zv_parser
