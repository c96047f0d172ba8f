#include "sort.h"

#include <utility>

namespace mtr {
namespace {

template <typename Key, typename Companion>
void sortRange(Key* key, Companion* companion, size_t lo, size_t hi) {
  while (lo < hi) {
    const Key pivot = key[lo];
    size_t i = lo + 1;
    size_t j = hi + 1;
    while (i < j) {
      if (pivot > key[i]) {
        ++i;
      } else {
        std::swap(key[i], key[j - 1]);
        if (companion != nullptr) std::swap(companion[i], companion[j - 1]);
        --j;
      }
    }
    const size_t p = i - 1;
    std::swap(key[lo], key[p]);
    if (companion != nullptr) std::swap(companion[lo], companion[p]);
    // The two parts are independent, so their order does not matter: the
    // smaller one recurses and the larger one loops, which bounds the depth
    // by log2 of the length whatever the input.
    if (p - lo < hi - p) {
      sortRange(key, companion, lo, p);
      lo = p + 1;
    } else {
      sortRange(key, companion, p + 1, hi);
      hi = p;
    }
  }
}

}  // namespace

void quickSort(Vector<double>& v, uint32_t lo, uint32_t hi, Vector<uint32_t>* companion) {
  sortRange(v.data(), companion != nullptr ? companion->data() : nullptr, lo, hi);
}

void quickSortByKey(Vector<double>& v, Vector<uint32_t>& key, uint32_t lo, uint32_t hi) {
  sortRange(key.data(), v.data(), lo, hi);
}

}  // namespace mtr
