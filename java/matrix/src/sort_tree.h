// Sequences of sort entries held as treaps of chunks ordered by position,
// for the partitions whose one side is short: such a partition moves long
// runs of the other side by one place, and here a run moves in O(log n).
// Every subtree knows its least and greatest rank, so the next entry below
// or at least a bound is found in O(log n) as well. A node holds a chunk of
// up to kChunk consecutive entries, so the tree is small enough to stay in
// cache and whole runs are built and read at the speed of a copy. Trees
// share one pool of nodes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "scratch.h"

namespace mtr::sorting {

// An element as the exact replay sees it: the rank of its key among the
// distinct keys (equal keys share a rank; NaN ranks above every key) and its
// place in the input.
struct Entry {
  uint32_t rank;
  uint32_t id;
};

class SequenceTrees {
 public:
  using Tree = uint32_t;
  static constexpr Tree kEmpty = UINT32_MAX;

  // Room for count entries in all trees together, whatever the trees are
  // cut into and joined from, as long as no more than kMostTrees of them
  // are held at once.
  explicit SequenceTrees(size_t count);

  SequenceTrees(const SequenceTrees&) = delete;
  SequenceTrees& operator=(const SequenceTrees&) = delete;

  // False when the pool's storage could not be had; nothing else may be
  // called then.
  bool ready() const { return nodes_.get() != nullptr && chunks_.get() != nullptr && spine_.get() != nullptr; }

  // A tree of entries[0..count), in order, count at least 1.
  Tree build(const Entry* entries, size_t count);
  // Writes the tree's entries in order to out and gives its nodes back.
  void flatten(Tree tree, Entry* out);

  size_t size(Tree tree) const { return tree == kEmpty ? 0 : nodes_[tree].size; }
  // The first count entries go to front, the rest to back.
  void split(Tree tree, size_t count, Tree* front, Tree* back);
  // front followed by back.
  Tree join(Tree front, Tree back);
  // tree followed by e.
  Tree append(Tree tree, Entry e);

  Entry at(Tree tree, size_t index) const;
  // Puts with at index and returns the entry it replaced.
  Entry replaceAt(Tree tree, size_t index, Entry with);
  // Puts with in place of the last entry whose rank is below bound, and
  // returns that entry; there must be one.
  Entry replaceLastBelow(Tree tree, uint32_t bound, Entry with);
  // Puts with in place of the last entry whose rank is at least bound, and
  // returns that entry; there must be one.
  Entry replaceLastAtLeast(Tree tree, uint32_t bound, Entry with);

  // Nodes the trees hold: for trees of s_1, s_2, ... entries, at most the
  // sum of 2 s_i / kChunk + 2.
  size_t nodesHeld() const { return held_; }
  // The chunks of the tree, first and last aside, that break the shape rule
  // the bound above rests on (see sort_tree.cpp): none.
  size_t shortInnerChunks(Tree tree);

  static constexpr size_t kChunk = 64;
  static constexpr size_t kMostTrees = 256;

 private:
  struct Node {
    uint32_t left;  // also the next free node, for a node no tree holds
    uint32_t right;
    uint32_t size;  // entries in the subtree
    uint32_t leastRank;
    uint32_t greatestRank;
    uint32_t chunkLeast;  // over the node's own chunk
    uint32_t chunkGreatest;
    uint16_t begin;  // the chunk's entries are chunk(at)[begin, begin + count)
    uint16_t count;
  };

  // A node's priority is a hash of its place in the pool: pseudo-random and
  // fixed, and storage that only the trees' balance depends on is saved.
  static uint32_t priority(uint32_t at) {
    uint32_t h = at * 0x9e3779b1u;
    h ^= h >> 15;
    h *= 0x85ebca77u;
    return h ^ (h >> 13);
  }
  Entry* entries(uint32_t at) const { return chunks_.get() + size_t{at} * kChunk + nodes_[at].begin; }
  uint32_t allocate();
  void release(uint32_t at);
  // Calls visit(node) on the tree's nodes in sequence order; a node's right
  // link is read before it is visited, so visit may release it.
  template <class Visit>
  void inOrder(Tree tree, Visit visit) {
    size_t depth = 0;
    uint32_t at = tree;
    while (at != kEmpty || depth > 0) {
      while (at != kEmpty) {
        spine_[depth++] = at;
        at = nodes_[at].left;
      }
      at = spine_[--depth];
      const uint32_t right = nodes_[at].right;
      visit(at);
      at = right;
    }
  }
  // A one-node tree of entries[0..count), count at most kChunk.
  uint32_t single(const Entry* from, size_t count);
  void rescanChunk(uint32_t at);
  void keepExtremesAfterCut(uint32_t at, uint32_t piece);
  void update(uint32_t at);
  Entry put(uint32_t at, Entry* e, Entry with);
  bool refresh(uint32_t at);
  bool addAtEnd(uint32_t at, Entry e);
  // front followed by back, as the nodes stand.
  Tree joinNodes(Tree front, Tree back);
  Tree dropEnd(Tree tree, bool last, uint32_t* end);
  Tree evenOut(uint32_t x, uint32_t y);

  ScratchArray<Node> nodes_;
  ScratchArray<Entry> chunks_;
  ScratchArray<uint32_t> spine_;  // a path of nodes, for build and flatten
  // Nodes are touched only when first used: those from unused_ on never
  // were; the others that no tree holds are chained from free_.
  uint32_t unused_ = 0;
  uint32_t free_ = kEmpty;
  size_t held_ = 0;
  // Whether the replacement under way has changed the least or greatest
  // rank of the subtree it has come back up to.
  bool changed_ = false;
};

}  // namespace mtr::sorting
