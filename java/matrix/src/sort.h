// The quicksorts of the sorting natives: first element as pivot, elements
// equal to it (and NaN) to the right, the pivot's final place sorted with the
// left part. Inclusive bounds.
#pragma once

#include <cstdint>

#include "vector.h"

namespace mtr {

namespace sorting {
struct ReplayLimits;
}

// v[lo..hi] ascending; companion, when given, undergoes the same exchanges.
void quickSort(Vector<double>& v, uint32_t lo, uint32_t hi, Vector<uint32_t>* companion = nullptr);

// key[lo..hi] ascending as unsigned values; v undergoes the same exchanges.
void quickSortByKey(Vector<double>& v, Vector<uint32_t>& key, uint32_t lo, uint32_t hi);

// The same, with the exact replay's limits given (sort_replay.h); the results
// are the same whatever the limits.
void quickSort(Vector<double>& v, uint32_t lo, uint32_t hi, Vector<uint32_t>* companion,
               const sorting::ReplayLimits& limits);
void quickSortByKey(Vector<double>& v, Vector<uint32_t>& key, uint32_t lo, uint32_t hi,
                    const sorting::ReplayLimits& limits);

}  // namespace mtr
