// The quicksorts' results are defined by their first-element-pivot partition:
// where keys tie (equal keys with different companions, zeros of both signs,
// NaN) the order that partition leaves is the result. It is quadratic on
// ordered and constant input, so the work is split three ways:
//
//  - output that any sort would give (no NaN, no ties that can be told apart)
//    comes from an ordinary O(n log n) sort, or from one pass when the input
//    is already ordered or reversed;
//  - otherwise the partitions are replayed exactly, knowing from one sorted
//    copy which keys each range holds (a range always holds a contiguous
//    block of the sorted non-NaN keys, plus some NaNs). That knowledge lets a
//    range whose block has no ties be finished by the ordinary sort, and a
//    pivot that is the least key of its range (the step that costs a whole
//    pass for one element) be taken in O(1) on a queue: such a step puts the
//    pivot in place and moves the next element to the back of the range;
//  - when scratch memory cannot be had, the plain partition runs throughout.
#include "sort.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>
#include <new>
#include <utility>

namespace mtr {
namespace {

bool isNaN(double x) { return std::isnan(x); }
bool isNaN(uint32_t) { return false; }

template <typename T>
std::unique_ptr<T[]> scratch(size_t n) {
  return std::unique_ptr<T[]>(new (std::nothrow) T[n]);
}

// One partition of key[lo..hi] around key[lo]; returns the pivot's place p.
// Keys below the pivot end in [lo, p), the pivot at p, the rest after it.
template <typename Key, typename Companion>
size_t partition(Key* key, Companion* companion, size_t lo, size_t hi) {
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
  return p;
}

template <typename Key, typename Companion>
void plainSort(Key* key, Companion* companion, size_t lo, size_t hi) {
  while (lo < hi) {
    const size_t p = partition(key, companion, lo, hi);
    // The two parts are independent, so their order does not matter: the
    // smaller one recurses and the larger one loops, which bounds the depth
    // by log2 of the length whatever the input.
    if (p - lo < hi - p) {
      plainSort(key, companion, lo, p);
      lo = p + 1;
    } else {
      plainSort(key, companion, p + 1, hi);
      hi = p;
    }
  }
}

template <typename Key, typename Companion>
struct Element {
  Key key;
  Companion companion;
};

// A type of its own rather than a function pointer, so that std::sort
// inlines the comparison.
struct KeyLess {
  template <typename Item>
  bool operator()(const Item& a, const Item& b) const {
    return a.key < b.key;
  }
};

// Replays the partitions of plainSort on key[0..n) with the shortcuts above.
// Companion is null when there is none (then only keys that compare equal but
// differ in bits, the two zeros, can be told apart).
template <typename Key, typename Companion>
class ExactSort {
 public:
  using Item = Element<Key, Companion>;

  // sorted: the non-NaN elements in ascending key order; tiesBefore[i]: how
  // many neighbours (t, t + 1) with t + 1 <= i in sorted can be told apart
  // although their keys are equal.
  ExactSort(Key* key, Companion* companion, const Item* sorted, const uint32_t* tiesBefore, size_t sortedCount)
      : key_(key), companion_(companion), sorted_(sorted), tiesBefore_(tiesBefore), sortedCount_(sortedCount) {}

  // Sorts [lo, hi], which holds the sorted block starting at s and q NaNs.
  void run(size_t lo, size_t hi, size_t s, size_t q) {
    // The queue costs two passes to set up, so short runs of least-key
    // pivots are taken by the partition itself; the queue takes over from
    // the third in a row.
    constexpr int kRunBeforeQueue = 2;
    int leastInARow = 0;
    while (lo < hi) {
      const size_t count = hi - lo + 1;
      if (q == 0 && tieFree(s, count)) {
        finishUnique(lo, hi, s);
        return;
      }
      const Key pivot = key_[lo];
      if (isNaN(pivot) || !(pivot > sorted_[s].key)) {
        if (leastInARow == kRunBeforeQueue) {
          leastInARow = 0;
          if (!takeLeastRun(lo, hi, s, q)) return;
        } else {
          ++leastInARow;
          partition(key_, companion_, lo, hi);
          isNaN(pivot) ? --q : ++s;
          ++lo;
        }
        continue;
      }
      leastInARow = 0;
      const size_t p = partition(key_, companion_, lo, hi);
      const size_t left = p - lo + 1;  // the keys below the pivot and the pivot
      if (p - lo < hi - p) {
        run(lo, p, s, 0);
        lo = p + 1;
        s += left;
      } else {
        run(p + 1, hi, s + left, q);
        hi = p;
        q = 0;
      }
    }
  }

 private:
  // True when the block [s, s + count) holds no ties that can be told apart.
  bool tieFree(size_t s, size_t count) const { return tiesBefore_[s + count - 1] == tiesBefore_[s]; }

  // No two keys of [lo, hi] are equal, so its sorted order is its result.
  // When no key of the block occurs outside it either, the range's elements
  // are exactly the sorted copy's, companions included.
  void finishUnique(size_t lo, size_t hi, size_t s) {
    const size_t count = hi - lo + 1;
    const size_t end = s + count;
    const bool alone = (s == 0 || tiesBefore_[s] == tiesBefore_[s - 1]) &&
                       (end == sortedCount_ || tiesBefore_[end] == tiesBefore_[end - 1]);
    if (alone) {
      for (size_t k = 0; k < count; ++k) place(lo + k, sorted_[s + k]);
      return;
    }
    if (companion_ == nullptr) {
      std::sort(key_ + lo, key_ + hi + 1);
      return;
    }
    if (!reserve(count)) {
      plainSort(key_, companion_, lo, hi);
      return;
    }
    for (size_t k = 0; k < count; ++k) queue_[k] = {key_[lo + k], companion_[lo + k]};
    std::sort(queue_.get(), queue_.get() + count, KeyLess{});
    for (size_t k = 0; k < count; ++k) place(lo + k, queue_[k]);
  }

  // While the pivot of [lo, hi] is its least key (or NaN), the partition
  // leaves the pivot at lo and rotates the rest left by one: on a queue that
  // is one pop and one move to the back. Returns false when the range is done;
  // otherwise lo, s and q describe what is left, written back in place.
  bool takeLeastRun(size_t& lo, size_t hi, size_t& s, size_t& q) {
    const size_t count = hi - lo + 1;
    if (!reserve(count)) {
      partition(key_, companion_, lo, hi);
      isNaN(key_[lo]) ? --q : ++s;
      ++lo;
      return true;
    }
    // A ring of count slots: each step frees the pivot's slot before it
    // moves an element to the back, so the ring never overflows.
    Item* queue = queue_.get();
    for (size_t k = 0; k < count; ++k) queue[k] = {key_[lo + k], companion_ != nullptr ? companion_[lo + k] : Companion{}};
    const auto wrap = [count](size_t at) { return at >= count ? at - count : at; };
    size_t head = 0;
    size_t left = count;
    for (;;) {
      if (left == 1) {
        place(lo, queue[head]);
        return false;
      }
      const Key pivot = queue[head].key;
      if (!isNaN(pivot) && (pivot > sorted_[s].key || (q == 0 && tieFree(s, left)))) break;
      place(lo, queue[head]);
      ++lo;
      isNaN(pivot) ? --q : ++s;
      queue[wrap(head + left)] = queue[wrap(head + 1)];
      head = wrap(head + 2);
      --left;
    }
    for (size_t k = 0; k < left; ++k) place(lo + k, queue[wrap(head + k)]);
    return true;
  }

  void place(size_t at, const Item& item) {
    key_[at] = item.key;
    if (companion_ != nullptr) companion_[at] = item.companion;
  }

  bool reserve(size_t count) {
    if (count <= capacity_) return true;
    queue_ = scratch<Item>(count);
    capacity_ = queue_ ? count : 0;
    return queue_ != nullptr;
  }

  Key* key_;
  Companion* companion_;
  const Item* sorted_;
  const uint32_t* tiesBefore_;
  size_t sortedCount_;
  std::unique_ptr<Item[]> queue_;
  size_t capacity_ = 0;
};

// Equal keys that the result can tell apart: any, with a companion; without
// one, only zeros of both signs.
template <typename Key, typename Companion>
bool distinguishable(const Key& a, const Key& b, bool withCompanion, bool mixedZeros) {
  if (!(a == b)) return false;
  return withCompanion || (mixedZeros && a == Key{});
}

template <typename Key, typename Companion>
void replay(Key* key, Companion* companion, size_t n, std::unique_ptr<Element<Key, Companion>[]> sorted,
            size_t sortedCount, bool mixedZeros) {
  auto tiesBefore = scratch<uint32_t>(sortedCount);
  if (!tiesBefore) {
    plainSort(key, companion, 0, n - 1);
    return;
  }
  uint32_t ties = 0;
  for (size_t t = 0; t < sortedCount; ++t) {
    if (t > 0) {
      ties += distinguishable<Key, Companion>(sorted[t - 1].key, sorted[t].key, companion != nullptr, mixedZeros);
    }
    tiesBefore[t] = ties;
  }
  ExactSort<Key, Companion> exact(key, companion, sorted.get(), tiesBefore.get(), sortedCount);
  exact.run(0, n - 1, 0, n - sortedCount);
}

template <typename Key, typename Companion>
void reverseBoth(Key* key, Companion* companion, size_t n) {
  std::reverse(key, key + n);
  if (companion != nullptr) std::reverse(companion, companion + n);
}

// key[0..n), companion alike when given: the result plainSort gives.
template <typename Key, typename Companion>
void sortAll(Key* key, Companion* companion, size_t n) {
  if (n < 2) return;
  const bool withCompanion = companion != nullptr;
  size_t nans = 0;
  bool negativeZero = false;
  bool positiveZero = false;
  bool rising = true;   // no key below its predecessor (strictly above, with a companion)
  bool falling = true;  // the mirror image
  for (size_t i = 0; i < n; ++i) {
    const Key k = key[i];
    if (isNaN(k)) {
      ++nans;
      continue;
    }
    if (k == Key{}) (std::signbit(static_cast<double>(k)) ? negativeZero : positiveZero) = true;
    if (i > 0) {
      const Key before = key[i - 1];
      if (withCompanion ? !(before < k) : before > k) rising = false;
      if (withCompanion ? !(before > k) : before < k) falling = false;
    }
  }
  const bool mixedZeros = negativeZero && positiveZero;
  if (nans == 0 && (withCompanion || !mixedZeros)) {
    if (rising) return;
    if (falling) {
      reverseBoth(key, companion, n);
      return;
    }
    if (!withCompanion) {
      std::sort(key, key + n);
      return;
    }
  }

  using Item = Element<Key, Companion>;
  const size_t sortedCount = n - nans;
  auto sorted = scratch<Item>(std::max<size_t>(sortedCount, 1));
  if (!sorted) {
    plainSort(key, companion, 0, n - 1);
    return;
  }
  size_t filled = 0;
  for (size_t i = 0; i < n; ++i) {
    if (!isNaN(key[i])) sorted[filled++] = {key[i], withCompanion ? companion[i] : Companion{}};
  }
  std::sort(sorted.get(), sorted.get() + sortedCount, KeyLess{});
  if (nans == 0 && withCompanion) {
    bool ties = false;
    for (size_t t = 1; t < n && !ties; ++t) ties = sorted[t - 1].key == sorted[t].key;
    if (!ties) {
      for (size_t t = 0; t < n; ++t) {
        key[t] = sorted[t].key;
        companion[t] = sorted[t].companion;
      }
      return;
    }
  }
  replay(key, companion, n, std::move(sorted), sortedCount, mixedZeros);
}

}  // namespace

void quickSort(Vector<double>& v, uint32_t lo, uint32_t hi, Vector<uint32_t>* companion) {
  if (lo >= hi) return;
  sortAll(v.data() + lo, companion != nullptr ? companion->data() + lo : nullptr, size_t{hi} - lo + 1);
}

void quickSortByKey(Vector<double>& v, Vector<uint32_t>& key, uint32_t lo, uint32_t hi) {
  if (lo >= hi) return;
  sortAll(key.data() + lo, v.data() + lo, size_t{hi} - lo + 1);
}

}  // namespace mtr
