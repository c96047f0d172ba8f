// How one partition moves its range, read off the partition loop. Name the
// pivot a[0], the k keys below it "small", the rest "big" (NaN is big; under
// a NaN pivot everything is), F = a[1..k] and B = a[k+1..m-1]. F holds as many
// bigs, at f_1 < ... < f_r, as B holds smalls, at g_1 > ... > g_r. Then:
//  - F keeps its smalls in place, and a[f_l] gives its place to a[g_l];
//  - B becomes rot(S_0) S_r a[f_r] S_(r-1) a[f_(r-1)] ... S_1 a[f_1], where
//    S_l is the run of B after g_l and before g_(l-1) (the end of B for
//    S_1), S_0 the run before g_r (all of B when r = 0), and rot moves a
//    run's first element to its end;
//  - last, the pivot changes places with what then stands at k.
// So when F is short the work is in F and in B's rotation and r + 1
// replacements, and when B is short it is in B and in r replacements within
// F.
// The commonest case, k = 0 (the pivot is its range's least key, or NaN),
// leaves the pivot in place and moves the entry after it to the end; a run
// of such pivots is taken in batches, a chunk of the front at a time.
#include "sort_replay.h"

#include <algorithm>
#include <memory>
#include <new>
#include <utility>

namespace mtr::sorting {
namespace {

using Tree = SequenceTrees::Tree;
constexpr Tree kEmpty = SequenceTrees::kEmpty;

// The bound that keys below the pivot stay below: nothing is below a NaN.
uint32_t boundOf(const Entry& pivot, uint32_t nanRank) { return pivot.rank == nanRank ? 0 : pivot.rank; }

void plainSort(Entry* work, size_t lo, size_t hi, uint32_t nanRank) {
  while (lo < hi) {
    const size_t p = partition(work, lo, hi, nanRank);
    if (p - lo < hi - p) {
      plainSort(work, lo, p, nanRank);
      lo = p + 1;
    } else {
      plainSort(work, p + 1, hi, nanRank);
      hi = p;
    }
  }
}

// Below one big in F per kFewBigs entries of the range, partitionByRuns
// leaves the partition to the loop.
constexpr size_t kFewBigs = 16;

// A run of least pivots is taken in chunks from 32 entries up, each twice
// the last: a chunk costs its length plus a few tree operations and is taken
// whole unless the run ends in it, so what an ending run wastes stays below
// twice what it took. A chunk as long as the range is the whole range, taken
// as a ring at O(1) a pivot.
constexpr size_t kFirstLeastChunk = 32;
// Least pivots taken one by one, at a few tree operations each, before a
// run is taken in chunks.
constexpr int kLeastBeforeChunks = 2;

// An object made on first need, once: after a failed allocation the
// replay goes on without it.
template <typename T>
class OnDemand {
 public:
  template <typename... Args>
  T* get(Args... args) {
    if (!tried_) {
      tried_ = true;
      made_.reset(new (std::nothrow) T(args...));
    }
    return made_ && made_->ready() ? made_.get() : nullptr;
  }

 private:
  std::unique_ptr<T> made_;
  bool tried_ = false;
};

// A range [lo, hi] holding the sorted entries from index s on and q NaNs.
struct Range {
  size_t lo;
  size_t hi;
  size_t s;
  size_t q;
};

class Replay {
 public:
  Replay(Entry* work, size_t count, const RankTable& table, const ReplayLimits& limits)
      : work_(work), count_(count), table_(table), limits_(limits) {}

  // Sorts the range, held by tree or, when tree is empty, in work_.
  void run(Range range, Tree tree);

 private:
  // True when the entries sorted from s, count of them, hold no ties that
  // the result can tell apart.
  bool tieFree(size_t s, size_t count) const { return table_.tiesBefore[s + count - 1] == table_.tiesBefore[s]; }

  void finishUnique(const Range& range);
  // The partition of a range in work_ done by the description above: the
  // partition loop's outcome without its branch on every entry, which is
  // taken one way or the other at random when the sides are near equal.
  // False, with nothing changed, when the loop is the faster way or working
  // memory could not be had.
  bool partitionByRuns(const Range& range, size_t k, uint32_t bound);
  // The partition of a range held by a tree whose short side is its front
  // (k + 1 <= m - 1 - k): the front goes to work_ and the back stays a tree.
  // With too many replacements to make it leaves the range unpartitioned in
  // work_ and returns kEmpty.
  Tree partitionShortFront(const Range& range, Tree tree, size_t k, uint32_t bound);
  // The same with a short back: the back goes to work_, the front stays.
  Tree partitionShortBack(const Range& range, Tree tree, size_t k, Entry pivot);

  // True when the pivot has no key of its range below it: its range's
  // sorted entries start at s.
  bool isLeast(const Entry& pivot, size_t s) const {
    return pivot.rank == table_.nanRank || table_.firstOfRank[pivot.rank] <= s;
  }
  // Partitions the tree's range while its pivots are least keys (the first
  // one is), advancing range past them; returns the tree of what remains,
  // or kEmpty when that is left in work_.
  Tree takeLeastRun(Range& range, Tree tree);
  // The same for a whole range: the tree's entries, then the moved ones.
  Tree takeLeastRing(Range& range, Tree tree, const Entry* moved, size_t movedCount);
  // The same for a range in work_, as far as the run goes in one pass over
  // the range.
  void takeLeastBatch(Range& range);

  // Working storage, made on first need; null when it could not be had.
  SequenceTrees* pool() { return trees_.get(count_); }
  // A chunk of a least run and the entries it moves to the end, or the whole
  // range as a ring; B's smalls in partitionByRuns.
  Entry* spare() {
    ScratchArray<Entry>* spare = spare_.get(count_ + count_ / 2 + 1);
    return spare != nullptr ? spare->get() : nullptr;
  }
  // The places of F's bigs in partitionByRuns.
  uint32_t* places() {
    ScratchArray<uint32_t>* places = places_.get(count_ / 2 + 2);
    return places != nullptr ? places->get() : nullptr;
  }

  Entry* work_;
  size_t count_;
  const RankTable& table_;
  const ReplayLimits limits_;
  OnDemand<SequenceTrees> trees_;
  OnDemand<ScratchArray<Entry>> spare_;
  OnDemand<ScratchArray<uint32_t>> places_;
};

void Replay::run(Range range, Tree tree) {
  int lopsidedInARow = 0;
  int leastInARow = 0;
  while (range.lo < range.hi) {
    const size_t m = range.hi - range.lo + 1;
    if (range.q == 0 && tieFree(range.s, m)) {
      if (tree != kEmpty) pool()->flatten(tree, work_ + range.lo);
      finishUnique(range);
      return;
    }
    if (m <= limits_.shortRange) {
      if (tree != kEmpty) pool()->flatten(tree, work_ + range.lo);
      plainSort(work_, range.lo, range.hi, table_.nanRank);
      return;
    }
    const Entry pivot = tree != kEmpty ? pool()->at(tree, 0) : work_[range.lo];
    const uint32_t bound = boundOf(pivot, table_.nanRank);
    const bool nanPivot = pivot.rank == table_.nanRank;
    const size_t first = nanPivot ? 0 : table_.firstOfRank[pivot.rank];
    const size_t k = first > range.s ? first - range.s : 0;  // keys below the pivot
    const size_t shorter = std::min(k + 1, m - 1 - k);
    const bool balanced = shorter * limits_.balanced >= m;

    const Range left{range.lo, range.lo + k, range.s, nanPivot ? 1u : 0u};
    const Range right{range.lo + k + 1, range.hi, nanPivot ? range.s : range.s + k + 1,
                      nanPivot ? range.q - 1 : range.q};
    const bool leftShorter = k + 1 <= m - 1 - k;

    if (tree != kEmpty && balanced) {
      pool()->flatten(tree, work_ + range.lo);
      tree = kEmpty;
    }
    const auto inPlace = [&](bool quick) {
      if (!quick || !partitionByRuns(range, k, bound)) partition(work_, range.lo, range.hi, table_.nanRank);
      run(leftShorter ? left : right, kEmpty);
      range = leftShorter ? right : left;
    };
    if (tree == kEmpty) {
      if (balanced || lopsidedInARow < limits_.lopsidedBeforeTree || pool() == nullptr) {
        lopsidedInARow = balanced ? 0 : lopsidedInARow + 1;
        if (k == 0 && spare() != nullptr) {
          takeLeastBatch(range);
        } else {
          inPlace(balanced);
        }
        continue;
      }
      tree = pool()->build(work_ + range.lo, m);
    }
    leastInARow = k == 0 ? leastInARow + 1 : 0;
    if (leastInARow > kLeastBeforeChunks && spare() != nullptr) {
      leastInARow = 0;
      tree = takeLeastRun(range, tree);
    } else if (leftShorter) {
      tree = partitionShortFront(range, tree, k, bound);
      if (tree == kEmpty) {
        inPlace(true);
        continue;
      }
      run(left, kEmpty);
      range = right;
    } else {
      tree = partitionShortBack(range, tree, k, pivot);
      if (tree == kEmpty) {
        inPlace(true);
        continue;
      }
      run(right, kEmpty);
      range = left;
    }
  }
  if (tree != kEmpty) pool()->flatten(tree, work_ + range.lo);
}

// No two entries of the range can be told apart, so its sorted order is its
// result. When no key of its block occurs outside it either, its entries are
// exactly the block's.
void Replay::finishUnique(const Range& range) {
  const size_t count = range.hi - range.lo + 1;
  const size_t end = range.s + count;
  const uint32_t* ties = table_.tiesBefore;
  const bool alone = (range.s == 0 || ties[range.s] == ties[range.s - 1]) &&
                     (end == table_.sortedCount || ties[end] == ties[end - 1]);
  if (alone) {
    for (size_t i = 0; i < count; ++i) work_[range.lo + i].id = table_.sortedIds[range.s + i];
    return;
  }
  std::sort(work_ + range.lo, work_ + range.hi + 1, [](const Entry& a, const Entry& b) { return a.rank < b.rank; });
}

Tree Replay::partitionShortFront(const Range& range, Tree tree, size_t k, uint32_t bound) {
  SequenceTrees& trees = *pool();
  // The pivot, F and B's head; the head's place, the first of the right
  // part, is free until that part leaves the tree.
  Tree front;
  Tree back;
  trees.split(tree, k + 2, &front, &back);
  Entry* a = work_ + range.lo;
  trees.flatten(front, a);
  const Entry head = a[k + 1];
  size_t r = 0;
  for (size_t i = 1; i <= k; ++i) r += a[i].rank >= bound;
  if (r * limits_.manyReplacements > trees.size(back) + k + 2) {
    trees.flatten(back, a + k + 2);
    return kEmpty;
  }
  // B rotated by one is B' but for r + 1 places: where B's smalls now stand
  // (one place left of g_l) B' has, from the end, a[f_2], ..., a[f_r] and
  // then rot(S_0)'s head B[0]; at the end B' has a[f_1] where the rotation
  // put B[0]. When B[0] is small itself it is g_r and that last place is
  // all there is to it.
  size_t before = 0;  // f_(l-1), whose small the next replacement returns
  for (size_t i = 1; i <= k; ++i) {
    if (a[i].rank < bound) continue;
    if (before == 0) {
      back = trees.append(back, a[i]);
    } else {
      a[before] = trees.replaceLastBelow(back, bound, a[i]);
    }
    before = i;
  }
  if (before == 0) {
    back = trees.append(back, head);
  } else {
    a[before] = head.rank < bound ? head : trees.replaceLastBelow(back, bound, head);
  }
  std::swap(a[0], a[k]);
  return back;
}

Tree Replay::takeLeastRun(Range& range, Tree tree) {
  SequenceTrees& trees = *pool();
  Entry* chunk = spare();
  // The entries the run moves to the end wait here, behind the tree.
  Entry* moved = chunk + count_;
  size_t movedCount = 0;
  for (size_t length = kFirstLeastChunk;; length *= 2) {
    if (length >= trees.size(tree)) return takeLeastRing(range, tree, moved, movedCount);
    Tree rest;
    trees.split(tree, length, &tree, &rest);
    trees.flatten(tree, chunk);
    // Each pivot needs the entry after it within the chunk.
    size_t taken = 0;
    bool least = true;
    while (2 * taken + 1 < length && (least = isLeast(chunk[2 * taken], range.s))) {
      const Entry pivot = chunk[2 * taken];
      work_[range.lo++] = pivot;
      pivot.rank == table_.nanRank ? --range.q : ++range.s;
      moved[movedCount++] = chunk[2 * taken + 1];
      ++taken;
    }
    tree = rest;
    if (2 * taken < length) tree = trees.join(trees.build(chunk + 2 * taken, length - 2 * taken), tree);
    if (!least) return movedCount > 0 ? trees.join(tree, trees.build(moved, movedCount)) : tree;
  }
}

// Every store below is made whichever way its entry compares; what is kept
// is chosen by the comparison, and the counts move by it. The places of F's
// bigs and B's smalls are gathered in order (at most as many of each as the
// shorter side holds), B is rewritten one place to the left as in
// partitionShortBack, reading the bigs it puts back from F, which is
// written last.
bool Replay::partitionByRuns(const Range& range, size_t k, uint32_t bound) {
  const size_t m = range.hi - range.lo + 1;
  if (k + 1 == m || places() == nullptr || spare() == nullptr) return false;
  Entry* a = work_ + range.lo;
  uint32_t* where = places();
  Entry* smalls = spare();
  where[0] = 0;  // read, and not kept, while no big is known
  size_t r = 0;
  for (size_t i = 1; i <= k; ++i) {
    where[r] = static_cast<uint32_t>(i);
    r += !(bound > a[i].rank);
  }
  // The partition loop's branch goes wrong about twice per big in F: with
  // few of them it is the faster way.
  if (r * kFewBigs < m) return false;
  Entry* b = a + k + 1;
  const size_t length = m - 1 - k;
  size_t seen = 0;
  Entry held = b[0];
  if (bound > held.rank) {
    smalls[seen++] = held;
    held = a[where[r - 1]];
  }
  for (size_t x = 1; x < length; ++x) {
    const Entry e = b[x];
    const bool small = bound > e.rank;
    b[x - 1] = small ? held : e;
    smalls[seen] = e;
    held = small ? a[where[small ? r - 1 - seen : 0]] : held;
    seen += small;
  }
  b[length - 1] = held;
  for (size_t l = 1; l <= r; ++l) a[where[l - 1]] = smalls[r - l];
  std::swap(a[0], a[k]);
  return true;
}

// A run of t least pivots takes the entries at 0, 2, ..., 2t - 2 as pivots,
// in place, and moves those at 1, 3, ..., 2t - 1 to the end: so while the
// run's pivots come from the first pass over the range, it costs one move
// of the range in all.
void Replay::takeLeastBatch(Range& range) {
  Entry* a = work_ + range.lo;
  const size_t m = range.hi - range.lo + 1;
  size_t taken = 0;
  while (2 * taken + 1 < m && isLeast(a[2 * taken], range.s)) {
    a[2 * taken].rank == table_.nanRank ? --range.q : ++range.s;
    ++taken;
  }
  Entry* moved = spare();
  for (size_t j = 0; j < taken; ++j) {
    moved[j] = a[2 * j + 1];
    a[j] = a[2 * j];
  }
  std::copy(a + 2 * taken, a + m, a + taken);
  std::copy(moved, moved + taken, a + m - taken);
  range.lo += taken;
}

// The whole range as a ring: each step frees the pivot's slot before it
// moves an entry to the back, so the ring never overflows.
Tree Replay::takeLeastRing(Range& range, Tree tree, const Entry* moved, size_t movedCount) {
  Entry* ring = spare();
  const size_t inTree = pool()->size(tree);
  pool()->flatten(tree, ring);
  std::copy(moved, moved + movedCount, ring + inTree);
  const size_t count = inTree + movedCount;
  const auto wrap = [count](size_t at) { return at >= count ? at - count : at; };
  size_t head = 0;
  size_t left = count;
  while (left > 1 && isLeast(ring[head], range.s)) {
    const Entry pivot = ring[head];
    work_[range.lo++] = pivot;
    pivot.rank == table_.nanRank ? --range.q : ++range.s;
    ring[wrap(head + left)] = ring[wrap(head + 1)];
    head = wrap(head + 2);
    --left;
  }
  for (size_t i = 0; i < left; ++i) work_[range.lo + i] = ring[wrap(head + i)];
  return kEmpty;
}

Tree Replay::partitionShortBack(const Range& range, Tree tree, size_t k, Entry pivot) {
  SequenceTrees& trees = *pool();
  const uint32_t bound = pivot.rank;  // a NaN pivot has no keys below it, so its back is never short
  Tree front;
  Tree back;
  trees.split(tree, k + 1, &front, &back);
  Entry* b = work_ + range.lo + k + 1;
  const size_t length = range.hi - range.lo - k;
  trees.flatten(back, b);
  size_t r = 0;
  for (size_t i = 0; i < length; ++i) r += b[i].rank < bound;
  if (r * limits_.manyReplacements > length + k + 1) {
    trees.flatten(front, work_ + range.lo);
    return kEmpty;
  }
  // B is rewritten from its start, one place to the left. Met in that order
  // the smalls are g_r, ..., g_1 and pair with the bigs of F from its end;
  // each big waits to be written just before the next small, or at the end,
  // as does the head of S_0.
  Entry held{};
  bool holding = false;
  size_t written = 0;
  for (size_t i = 0; i < length; ++i) {
    const Entry e = b[i];
    if (e.rank < bound) {
      if (holding) b[written++] = held;
      held = trees.replaceLastAtLeast(front, bound, e);
      holding = true;
    } else if (i == 0) {
      held = e;
      holding = true;
    } else {
      b[written++] = e;
    }
  }
  if (holding) b[written] = held;
  trees.replaceAt(front, 0, trees.replaceAt(front, k, pivot));
  return front;
}

}  // namespace

size_t partition(Entry* work, size_t lo, size_t hi, uint32_t nanRank) {
  const uint32_t bound = boundOf(work[lo], nanRank);
  size_t i = lo + 1;
  size_t j = hi + 1;
  while (i < j) {
    if (bound > work[i].rank) {
      ++i;
    } else {
      std::swap(work[i], work[j - 1]);
      --j;
    }
  }
  const size_t p = i - 1;
  std::swap(work[lo], work[p]);
  return p;
}

void replay(Entry* work, size_t count, const RankTable& table, const ReplayLimits& limits) {
  if (count < 2) return;
  Replay replay(work, count, table, limits);
  replay.run({0, count - 1, 0, count - table.sortedCount}, kEmpty);
}

}  // namespace mtr::sorting
