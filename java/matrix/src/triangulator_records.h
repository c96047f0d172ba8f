// Records of the sweep and the pools they come from.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "triangulator_blocks.h"

namespace triangulation {

// An input site or a Voronoi vertex. Input sites stay where the input stage
// put them until the run ends. A vertex is needed only while it is queued and
// during its own circle event, and goes back to its pool at once after.
//
// Records are kept small, since the sweep touches each one first as it
// takes it: a link to the next free record shares the place of a field that
// a free record no longer needs.
struct Site {
  double x;
  double y;
  union {
    int32_t index;    // input sites: the position in the caller's arrays
    Site* next_free;  // vertices, while free
  };
};

// A Voronoi edge: the bisector a*x + b*y = c of region[0] and region[1].
// Where it ends is never read: only whether it has reached a vertex, and
// which way the row recorded there runs along its pair of sites.
struct Edge {
  union {
    double a;
    Edge* next_free;
  };
  double b;
  double c;
  Site* region[2];
  int32_t end;  // kNoEnd, kForwardEnd, kBackwardEnd or kFinished; kept when free
};

constexpr int32_t kNoEnd = 0;
// One end reached, and its row runs from region[0] to region[1]...
constexpr int32_t kForwardEnd = 1;
// ... or from region[1] to region[0].
constexpr int32_t kBackwardEnd = 2;
// Both ends reached: the edge has gone back to its pool.
constexpr int32_t kFinished = 3;

// One side of an edge as an element of the beach line.
struct HalfEdge {
  union {
    HalfEdge* left;
    HalfEdge* next_free;
  };
  HalfEdge* right;
  Edge* edge;  // null for the sentinels, the list's deleted mark once removed
  Site* vertex;  // the pending vertex while queued
  // Express lanes above the list: lane k links, in list order, every
  // half-edge with more than k lanes; lane_links holds the left and the right
  // neighbour in each of its lanes, in that order.
  HalfEdge** lane_links;
  // Place in the event queue's heap while queued; the heap keeps the event
  // key (the top of the empty circle through the vertex) beside it.
  uint32_t queue_slot;
  // When it was queued, among all queuings of the run: the newest of
  // entries equal in key and vertex x leaves first.
  uint32_t queue_order;
  int32_t refs;
  uint8_t side;
  uint8_t lanes;
};

constexpr int32_t kExpressLanes = 15;

// The slot of value in a table of size slots spread over
// [origin, origin + extent]. A zero extent gives an infinite or NaN position,
// which lands in the last or the first slot.
inline int32_t bucketPosition(double value, double origin, double extent, int32_t size) {
  const double position = (value - origin) / extent * size;
  if (!(position >= 0.0)) return 0;
  if (position >= size) return size - 1;
  return static_cast<int32_t>(position);
}

// Nodes handed out from blocks, released ones reused first. Nodes are never
// freed one by one: the blocks go back together when the pool is cleared,
// to the thread's kept blocks. A node's fields are all set by whoever takes
// it, so a block is neither cleared nor walked when it is made, and memory
// is touched only as nodes are taken.
template <typename Node>
class NodePool {
 public:
  NodePool() = default;
  NodePool(const NodePool&) = delete;
  NodePool& operator=(const NodePool&) = delete;
  ~NodePool() { clear(); }

  void setBlockSize(std::size_t nodes) { block_nodes_ = std::max<std::size_t>(nodes, 1); }

  Node* allocate() {
    if (free_ != nullptr) {
      Node* node = free_;
      free_ = node->next_free;
      return node;
    }
    if (unused_ == end_) addBlock();
    return unused_++;
  }

  void release(Node* node) {
    node->next_free = free_;
    free_ = node;
  }

  // Calls visit(node) for every node ever handed out, released ones
  // included, block by block.
  template <typename Visit>
  void forEachTaken(Visit visit) const {
    for (const std::unique_ptr<Node[]>& block : blocks_) {
      const Node* last = block.get() == blocks_.back().get() ? unused_ : block.get() + block_nodes_;
      for (const Node* node = block.get(); node != last; ++node) visit(*node);
    }
  }

  // Drops the free list and every block.
  void clear() {
    free_ = nullptr;
    unused_ = end_ = nullptr;
    KeptBlocks<Node>& kept = KeptBlocks<Node>::ofThisThread();
    for (std::unique_ptr<Node[]>& block : blocks_) kept.give(std::move(block), block_nodes_);
    blocks_.clear();
  }

 private:
  void addBlock() {
    if (blocks_.size() == blocks_.capacity()) blocks_.reserve(2 * blocks_.size() + 8);
    blocks_.push_back(KeptBlocks<Node>::ofThisThread().take(block_nodes_));
    unused_ = blocks_.back().get();
    end_ = unused_ + block_nodes_;
  }

  std::vector<std::unique_ptr<Node[]>> blocks_;
  Node* free_ = nullptr;
  Node* unused_ = nullptr;  // the current block's nodes never handed out
  Node* end_ = nullptr;
  std::size_t block_nodes_ = 1;
};

}  // namespace triangulation
