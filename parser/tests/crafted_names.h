// Names an attacker can compute against an unkeyed hash: the word hash the
// name indexes used before their hash was keyed, kept here as it was so that
// tests and benchmarks can aim at it. Every name made here is sixteen bytes
// long and leaves that hash in one internal state after its second word, so
// all of them hash alike, exactly and with A-Z folded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace zvtest {

constexpr uint64_t kEachByte = 0x0101010101010101u;

// A-Z folded to a-z in all eight bytes at once.
inline uint64_t unkeyedFoldWord(uint64_t word) {
  const uint64_t low7 = word & (0x7f * kEachByte);
  const uint64_t atLeastA = low7 + (0x80 - 'A') * kEachByte;
  const uint64_t aboveZ = low7 + (0x80 - 'Z' - 1) * kEachByte;
  const uint64_t upper = atLeastA & ~aboveZ & ~word & (0x80 * kEachByte);
  return word | (upper >> 2);
}

inline uint64_t unkeyedMixWord(uint64_t hash, uint64_t word) {
  hash = (hash ^ word) * 0x9e3779b97f4a7c15u;
  return hash ^ (hash >> 29);
}

inline uint32_t unkeyedHash(const char* name, bool caseSensitive) {
  size_t length = std::strlen(name);
  uint64_t hash = length * 0xff51afd7ed558ccdu;
  for (; length >= 8; length -= 8, name += 8) {
    uint64_t word;
    std::memcpy(&word, name, 8);
    hash = unkeyedMixWord(hash, caseSensitive ? word : unkeyedFoldWord(word));
  }
  if (length > 0) {
    uint64_t word = 0;
    std::memcpy(&word, name, length);
    hash = unkeyedMixWord(hash, caseSensitive ? word : unkeyedFoldWord(word));
  }
  hash ^= hash >> 33;
  hash *= 0xc4ceb9fe1a85ec53u;
  hash ^= hash >> 33;
  return static_cast<uint32_t>(hash);
}

// `count` distinct names of one unkeyed hash state. The first word is any
// text; the second is chosen so that it cancels the state the first left,
// which the hash's first step (a plain xor) allows. No byte is NUL or an
// upper-case letter, so folding changes nothing.
inline std::vector<std::string> namesOfOneUnkeyedState(size_t count) {
  constexpr char kDigits[] = "abcdefghijklmnopqrstuvwxyz012345";
  constexpr uint64_t kTarget = 0x5a17c0ffee15bad5u;
  const uint64_t start = 16 * 0xff51afd7ed558ccdu;
  std::vector<std::string> names;
  names.reserve(count);
  for (uint64_t i = 0; names.size() < count; ++i) {
    char name[17] = {};
    uint64_t n = i;
    for (int j = 0; j < 8; ++j, n >>= 5) name[j] = kDigits[n & 31];
    uint64_t first;
    std::memcpy(&first, name, 8);
    const uint64_t second = unkeyedMixWord(start, first) ^ kTarget;
    bool usable = true;
    for (int j = 0; j < 8; ++j) {
      const auto byte = static_cast<unsigned char>(second >> (8 * j));
      usable = usable && byte != 0 && !(byte >= 'A' && byte <= 'Z');
    }
    if (!usable) continue;
    std::memcpy(name + 8, &second, 8);
    names.emplace_back(name, 16);
  }
  return names;
}

}  // namespace zvtest
