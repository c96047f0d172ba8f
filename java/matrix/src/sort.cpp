// The quicksorts' results are defined by their first-element-pivot partition:
// where keys tie (equal keys with different companions, zeros of both signs,
// NaN) the order that partition leaves is the result. So:
//
//  - output that any sort would give (no NaN, no ties that can be told apart)
//    comes from an ordinary O(n log n) sort, or from one pass when the input
//    is already ordered or reversed;
//  - otherwise the keys are ranked from one sorted copy and the partitions
//    are replayed exactly on (rank, place) entries (sort_replay.h), after
//    which keys and companions are gathered by place;
//  - when working memory cannot be had, the plain partition runs throughout.
#include "sort.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <emmintrin.h>
#include <utility>

#include "scratch.h"
#include "sort_keys.h"
#include "sort_replay.h"

namespace mtr {
namespace {

using sorting::Entry;
using sorting::isNaN;
using sorting::SortedKeys;

// One partition of key[lo..hi] around key[lo]; returns the pivot's place p.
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
void reverseBoth(Key* key, Companion* companion, size_t n) {
  std::reverse(key, key + n);
  if (companion != nullptr) std::reverse(companion, companion + n);
}

// key[t] := old key[placeOf(t)] for every t, companion alike when given.
template <typename Key, typename Companion, typename PlaceOf>
bool gather(Key* key, Companion* companion, size_t n, PlaceOf placeOf) {
  ScratchArray<Key> keys(n);
  ScratchArray<Companion> companions(companion != nullptr ? n : 0);
  if (keys.get() == nullptr || (companion != nullptr && companions.get() == nullptr)) return false;
  for (size_t t = 0; t < n; ++t) keys[t] = key[placeOf(t)];
  std::memcpy(key, keys.get(), n * sizeof(Key));
  if (companion == nullptr) return true;
  for (size_t t = 0; t < n; ++t) companions[t] = companion[placeOf(t)];
  std::memcpy(companion, companions.get(), n * sizeof(Companion));
  return true;
}

// What one pass over the keys tells: how many are NaN, which zeros occur,
// and whether no key is below its predecessor (rising) or above it
// (falling); with strict, equal neighbours count against both.
struct Survey {
  size_t nans = 0;
  bool negativeZero = false;
  bool positiveZero = false;
  bool rising = true;
  bool falling = true;
};

template <bool strict, typename Key>
void surveyOne(const Key* key, size_t i, Survey& survey) {
  const Key k = key[i];
  if (isNaN(k)) {
    ++survey.nans;
    return;
  }
  if (k == Key{}) (std::signbit(static_cast<double>(k)) ? survey.negativeZero : survey.positiveZero) = true;
  if (i == 0) return;
  const Key before = key[i - 1];
  if (strict ? !(before < k) : before > k) survey.rising = false;
  if (strict ? !(before > k) : before < k) survey.falling = false;
}

template <bool strict>
Survey surveyOf(const uint32_t* key, size_t n) {
  Survey survey;
  for (size_t i = 0; i < n; ++i) surveyOne<strict>(key, i, survey);
  return survey;
}

// Two keys at a time and no branch: on ordered input the pass is the whole
// cost of the sort. A NaN compares false every way, and so counts against
// rising and falling only when strict; any NaN rules both out anyway.
template <bool strict>
Survey surveyOf(const double* key, size_t n) {
  const __m128d zero = _mm_setzero_pd();
  __m128i nans = _mm_setzero_si128();
  __m128d negative = zero;  // the sign bit set by a -0.0
  __m128d positive = zero;  // the sign bit set by a +0.0
  __m128d up = zero;        // some key below its predecessor
  __m128d down = zero;
  size_t i = 1;
  for (; i + 2 <= n; i += 2) {
    const __m128d before = _mm_loadu_pd(key + i - 1);
    const __m128d k = _mm_loadu_pd(key + i);
    nans = _mm_sub_epi64(nans, _mm_castpd_si128(_mm_cmpunord_pd(k, k)));
    const __m128d isZero = _mm_cmpeq_pd(k, zero);
    negative = _mm_or_pd(negative, _mm_and_pd(isZero, k));
    positive = _mm_or_pd(positive, _mm_andnot_pd(k, isZero));
    up = _mm_or_pd(up, strict ? _mm_cmpnlt_pd(before, k) : _mm_cmpgt_pd(before, k));
    down = _mm_or_pd(down, strict ? _mm_cmpngt_pd(before, k) : _mm_cmplt_pd(before, k));
  }
  uint64_t counted[2];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(counted), nans);
  Survey survey;
  survey.nans = counted[0] + counted[1];
  survey.negativeZero = _mm_movemask_pd(negative) != 0;
  survey.positiveZero = _mm_movemask_pd(positive) != 0;
  survey.rising = _mm_movemask_pd(up) == 0;
  survey.falling = _mm_movemask_pd(down) == 0;
  surveyOne<strict>(key, 0, survey);
  for (; i < n; ++i) surveyOne<strict>(key, i, survey);
  return survey;
}

// With no NaN and no two keys equal, the sorted order is the result: writes
// it and returns true. False, with nothing changed, when two keys are equal
// or working memory could not be had.
template <typename Key, typename Companion>
bool writeUnique(Key* key, Companion* companion, size_t n, const SortedKeys<Key>& sorted) {
  for (size_t t = 1; t < n; ++t) {
    if (sorted.key(t - 1) == sorted.key(t)) return false;
  }
  ScratchArray<Companion> companions(n);
  if (companions.get() == nullptr) return false;
  for (size_t t = 0; t < n; ++t) companions[t] = companion[sorted.place(t)];
  for (size_t t = 0; t < n; ++t) key[t] = sorted.key(t);
  std::memcpy(companion, companions.get(), n * sizeof(Companion));
  return true;
}

void sortKeysOnly(double* key, size_t n) { sorting::sortDoubles(key, n); }
void sortKeysOnly(uint32_t* key, size_t n) { std::sort(key, key + n); }

// Equal keys that the result can tell apart: any, with a companion; without
// one, only zeros of both signs.
template <typename Key>
bool distinguishable(Key a, Key b, bool withCompanion, bool mixedZeros) {
  if (!(a == b)) return false;
  return withCompanion || (mixedZeros && a == Key{});
}

// The exact replay of plainSort on key[0..n), given the places of the
// non-NaN keys in ascending order. False when working memory could not be
// had; then nothing has changed.
template <typename Key, typename Companion>
bool replayAll(Key* key, Companion* companion, size_t n, SortedKeys<Key>& sorted, bool mixedZeros,
               const sorting::ReplayLimits& limits) {
  const size_t sortedCount = sorted.count();
  ScratchArray<Entry> work(n);
  ScratchArray<uint32_t> sortedIds(std::max<size_t>(sortedCount, 1));
  ScratchArray<uint32_t> firstOfRank(sortedCount + 1);
  ScratchArray<uint32_t> tiesBefore(std::max<size_t>(sortedCount, 1));
  if (work.get() == nullptr || sortedIds.get() == nullptr || firstOfRank.get() == nullptr ||
      tiesBefore.get() == nullptr) {
    return false;
  }
  uint32_t rank = 0;
  uint32_t ties = 0;
  for (size_t t = 0; t < sortedCount; ++t) {
    const Key k = sorted.key(t);
    if (t == 0) {
      firstOfRank[0] = 0;
    } else {
      const Key before = sorted.key(t - 1);
      if (!(before == k)) firstOfRank[++rank] = static_cast<uint32_t>(t);
      ties += distinguishable(before, k, companion != nullptr, mixedZeros);
    }
    tiesBefore[t] = ties;
    const uint32_t id = sorted.place(t);
    sortedIds[t] = id;
    work[id] = {rank, id};
  }
  sorted.release();  // its room serves the replay
  const uint32_t nanRank = sortedCount == 0 ? 0 : rank + 1;
  firstOfRank[nanRank] = static_cast<uint32_t>(sortedCount);
  for (size_t i = 0; i < n; ++i) {
    if (isNaN(key[i])) work[i] = {nanRank, static_cast<uint32_t>(i)};
  }
  sorting::replay(work.get(), n, {sortedIds.get(), firstOfRank.get(), tiesBefore.get(), sortedCount, nanRank},
                  limits);
  const Entry* placed = work.get();
  return gather(key, companion, n, [placed](size_t t) { return placed[t].id; });
}

// key[0..n), companion alike when given: the result plainSort gives.
template <typename Key, typename Companion>
void sortAll(Key* key, Companion* companion, size_t n, const sorting::ReplayLimits& limits) {
  if (n < 2) return;
  const bool withCompanion = companion != nullptr;
  const Survey survey = withCompanion ? surveyOf<true>(key, n) : surveyOf<false>(key, n);
  const bool mixedZeros = survey.negativeZero && survey.positiveZero;
  if (survey.nans == 0 && (withCompanion || !mixedZeros)) {
    if (survey.rising) return;
    if (survey.falling) {
      reverseBoth(key, companion, n);
      return;
    }
    if (!withCompanion) {
      sortKeysOnly(key, n);
      return;
    }
  }

  SortedKeys<Key> sorted(key, n);
  if (sorted.ready()) {
    if (survey.nans == 0 && withCompanion && writeUnique(key, companion, n, sorted)) return;
    if (replayAll(key, companion, n, sorted, mixedZeros, limits)) return;
  }
  plainSort(key, companion, 0, n - 1);
}

}  // namespace

void quickSort(Vector<double>& v, uint32_t lo, uint32_t hi, Vector<uint32_t>* companion) {
  quickSort(v, lo, hi, companion, sorting::ReplayLimits{});
}

void quickSortByKey(Vector<double>& v, Vector<uint32_t>& key, uint32_t lo, uint32_t hi) {
  quickSortByKey(v, key, lo, hi, sorting::ReplayLimits{});
}

void quickSort(Vector<double>& v, uint32_t lo, uint32_t hi, Vector<uint32_t>* companion,
               const sorting::ReplayLimits& limits) {
  if (lo >= hi) return;
  sortAll(v.data() + lo, companion != nullptr ? companion->data() + lo : nullptr, size_t{hi} - lo + 1, limits);
}

void quickSortByKey(Vector<double>& v, Vector<uint32_t>& key, uint32_t lo, uint32_t hi,
                    const sorting::ReplayLimits& limits) {
  if (lo >= hi) return;
  sortAll(key.data() + lo, v.data() + lo, size_t{hi} - lo + 1, limits);
}

}  // namespace mtr
