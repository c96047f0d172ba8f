// The sorted copy of the keys that the sorts rank from: the non-NaN keys in
// ascending order, each with its place in the input (equal keys in any
// order), sorted by radix on an order-keeping integer image of the key.
#pragma once

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "scratch.h"

namespace mtr::sorting {

// The keys the sorted copy leaves out; unsigned keys never are.
inline bool isNaN(double key) { return std::isnan(key); }
inline bool isNaN(uint32_t) { return false; }

// Doubles ordered as their images are: the sign bit set on non-negative
// numbers, every bit flipped on negative ones. The two zeros get
// neighbouring images.
inline uint64_t orderImage(double key) {
  const uint64_t bits = std::bit_cast<uint64_t>(key);
  return bits >> 63 != 0 ? ~bits : bits | uint64_t{1} << 63;
}
inline double fromOrderImage(uint64_t image) {
  return std::bit_cast<double>(image >> 63 != 0 ? image & ~(uint64_t{1} << 63) : ~image);
}

// key[0..n) ascending, none of them NaN, the same way as std::sort would
// leave them (equal keys are the same bits but for zeros of both signs,
// whose order between themselves is left open).
void sortDoubles(double* key, size_t n);

template <typename Key>
class SortedKeys {
 public:
  SortedKeys(const Key* key, size_t n);

  SortedKeys(const SortedKeys&) = delete;
  SortedKeys& operator=(const SortedKeys&) = delete;

  // False when working memory could not be had.
  bool ready() const { return items_.get() != nullptr; }
  size_t count() const { return count_; }
  Key key(size_t t) const { return keyOf(items_[t].image); }
  uint32_t place(size_t t) const { return items_[t].place; }

  // Gives the storage back early; nothing may be read afterwards.
  void release() { items_.reset(); }

 private:
  // Packed: twelve bytes an item instead of sixteen, for the copy and for
  // the radix sort's spare copy.
  struct __attribute__((packed)) Item {
    uint64_t image;
    uint32_t place;
  };

  static uint64_t imageOf(double key) { return orderImage(key); }
  static uint64_t imageOf(uint32_t key) { return key; }
  static Key keyOf(uint64_t image) {
    if constexpr (sizeof(Key) == sizeof(uint32_t)) {
      return static_cast<Key>(image);
    } else {
      return fromOrderImage(image);
    }
  }

  ScratchArray<Item> items_;
  size_t count_ = 0;
};

extern template class SortedKeys<double>;
extern template class SortedKeys<uint32_t>;

}  // namespace mtr::sorting
