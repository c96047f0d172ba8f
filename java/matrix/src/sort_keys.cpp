#include "sort_keys.h"

#include <algorithm>
#include <cstring>

namespace mtr::sorting {
namespace {

// Shorter copies are sorted by comparison.
constexpr size_t kRadixFrom = 1024;

// Least significant byte first, one pass per byte that is not the same in
// every image; items and spare swap roles each pass.
template <typename Item, typename ImageOf>
void sortByImage(Item* items, size_t count, ImageOf imageOf) {
  const auto less = [imageOf](const Item& a, const Item& b) { return imageOf(a) < imageOf(b); };
  if (count < kRadixFrom) {
    std::sort(items, items + count, less);
    return;
  }
  ScratchArray<Item> spare(count);
  if (spare.get() == nullptr) {
    std::sort(items, items + count, less);
    return;
  }
  uint32_t counts[8][256] = {};
  for (size_t i = 0; i < count; ++i) {
    const uint64_t image = imageOf(items[i]);
    for (int d = 0; d < 8; ++d) ++counts[d][(image >> (8 * d)) & 0xff];
  }
  Item* from = items;
  Item* to = spare.get();
  for (int d = 0; d < 8; ++d) {
    uint32_t* bucket = counts[d];
    if (bucket[(imageOf(from[0]) >> (8 * d)) & 0xff] == count) continue;
    uint32_t next = 0;
    for (int b = 0; b < 256; ++b) {
      const uint32_t here = bucket[b];
      bucket[b] = next;
      next += here;
    }
    for (size_t i = 0; i < count; ++i) to[bucket[(imageOf(from[i]) >> (8 * d)) & 0xff]++] = from[i];
    std::swap(from, to);
  }
  if (from != items) std::memcpy(items, from, count * sizeof(Item));
}

}  // namespace

template <typename Key>
SortedKeys<Key>::SortedKeys(const Key* key, size_t n) : items_(n) {
  if (!ready()) return;
  for (size_t i = 0; i < n; ++i) {
    if (!isNaN(key[i])) items_[count_++] = {imageOf(key[i]), static_cast<uint32_t>(i)};
  }
  sortByImage(items_.get(), count_, [](const Item& item) { return item.image; });
}

void sortDoubles(double* key, size_t n) {
  if (n < kRadixFrom) {
    std::sort(key, key + n);
    return;
  }
  ScratchArray<uint64_t> images(n);
  if (!images.ready()) {
    std::sort(key, key + n);
    return;
  }
  for (size_t i = 0; i < n; ++i) images[i] = orderImage(key[i]);
  sortByImage(images.get(), n, [](uint64_t image) { return image; });
  for (size_t i = 0; i < n; ++i) key[i] = fromOrderImage(images[i]);
}

template class SortedKeys<double>;
template class SortedKeys<uint32_t>;

}  // namespace mtr::sorting
