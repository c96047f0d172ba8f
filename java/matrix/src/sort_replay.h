// The exact replay of the first-element-pivot quicksort on ranked entries.
// Where keys tie, the result is the order that quicksort's partitions leave,
// and the partitions themselves are quadratic when pivots fall near an end of
// their range. The replay leaves the same order in O(n log^2 n) on every
// input: it knows from one sorted copy how many keys of a range lie below its
// pivot, partitions in place when both sides are long, and otherwise moves
// the long side as a tree (sort_tree.h) at a cost in the short side's length.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sort_tree.h"

namespace mtr::sorting {

// What the replay knows of the keys, from the non-NaN entries sorted by rank.
struct RankTable {
  // Ids of the non-NaN entries in ascending rank; equal ranks in any order.
  const uint32_t* sortedIds;
  // For each rank, the index in sortedIds of its first entry; one more, at
  // nanRank, holds sortedCount.
  const uint32_t* firstOfRank;
  // For each index t of sortedIds: how many neighbours (u - 1, u) with u <= t
  // hold equal keys that the result can tell apart.
  const uint32_t* tiesBefore;
  size_t sortedCount;
  // The rank of NaN: one above the greatest key's.
  uint32_t nanRank;
};

// Where the replay partitions in place and where on trees. Results never
// depend on these; the defaults are for speed, and tests move them to run
// every path on short inputs.
struct ReplayLimits {
  // Ranges this short are partitioned in place whatever their pivots.
  size_t shortRange = 48;
  // A partition whose shorter side holds at least 1/balanced of the range is
  // done in place, at most balanced times that side's length (0: never).
  size_t balanced = 8;
  // Lopsided partitions done in place before the range moves into a tree.
  int lopsidedBeforeTree = 16;
  // A partition on a tree that needs more than one replacement per
  // manyReplacements entries of its range is done in place instead: each
  // replacement costs a walk down the tree, some hundred times a step of the
  // partition loop (0: never).
  size_t manyReplacements = 64;
};

// Leaves the ids of work[0..count) in the order the quicksort leaves them,
// comparing ranks as it compares keys (NaN below nothing, and NaN as pivot
// above nothing). The ranks that come back are not meaningful.
void replay(Entry* work, size_t count, const RankTable& table, const ReplayLimits& limits);

// The partition itself, on work[lo..hi]: returns the pivot's place.
size_t partition(Entry* work, size_t lo, size_t hi, uint32_t nanRank);

}  // namespace mtr::sorting
