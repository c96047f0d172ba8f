// The beach line: a doubly linked list of half-edges between two sentinels,
// with a hash over x that starts each search near its answer, and express
// lanes above the list (a skip list) for the searches that would otherwise
// walk far from where the hash started them: beach lines with many sites of
// the convex hull on them, whose half-edges crowd into few slots.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "triangulator_records.h"

namespace triangulation {

// The lane links of half-edges: arrays of two pointers per lane, cut from
// blocks, released ones kept on one free list per lane count; all given back
// together when cleared.
class LaneLinks {
 public:
  LaneLinks() = default;
  LaneLinks(const LaneLinks&) = delete;
  LaneLinks& operator=(const LaneLinks&) = delete;
  ~LaneLinks() { clear(); }

  // At least the links of the most lanes a half-edge can have.
  void setBlockSize(std::size_t links) { block_links_ = std::max<std::size_t>(links, 2 * kExpressLanes); }
  HalfEdge** allocate(int32_t lanes);
  void release(HalfEdge** links, int32_t lanes);
  void clear();

 private:
  std::vector<std::unique_ptr<HalfEdge*[]>> blocks_;
  // A free array keeps the next free array of its size in its first pointer.
  HalfEdge** free_[kExpressLanes + 1] = {};
  HalfEdge** unused_ = nullptr;  // the current block's links never handed out
  HalfEdge** end_ = nullptr;
  std::size_t block_links_ = 1;
};

class EdgeList {
 public:
  // Slots spread over [xmin, xmin + width]; half-edges come in blocks of
  // block_nodes.
  EdgeList(int32_t slots, double xmin, double width, std::size_t block_nodes);
  EdgeList(const EdgeList&) = delete;
  EdgeList& operator=(const EdgeList&) = delete;

  HalfEdge* leftEnd() const { return left_end_; }
  HalfEdge* rightEnd() const { return right_end_; }

  HalfEdge* newHalfEdge(Edge* edge, int32_t side);
  // The half-edge immediately left of p on the beach line.
  HalfEdge* leftBoundary(const Site& p);
  void insertRightOf(HalfEdge* g, HalfEdge* h);
  // Unlinks h; it is reused once no slot refers to it.
  void remove(HalfEdge* h);

  // Gives every block back; the list must not be used afterwards.
  void clear();

 private:
  HalfEdge* lookup(int32_t slot);
  // The walk from h to p's left boundary, or null when it would take more
  // than a few steps.
  HalfEdge* walk(HalfEdge* h, const Site& p) const;
  // p's left boundary found from the left end down the express lanes.
  HalfEdge* search(const Site& p) const;
  int32_t drawLanes();

  NodePool<HalfEdge> pool_;
  LaneLinks lane_links_;
  std::vector<HalfEdge*> slots_;
  double xmin_;
  double width_;
  HalfEdge* left_end_;
  HalfEdge* right_end_;
  Edge deleted_mark_{};
  uint64_t lane_bits_ = 0x9e3779b97f4a7c15u;
};

}  // namespace triangulation
