// The beach line: a doubly linked list of half-edges between two sentinels,
// with a hash over x that starts each search near its answer.
#pragma once

#include <vector>

#include "triangulator_records.h"

namespace triangulation {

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
  static void insertRightOf(HalfEdge* g, HalfEdge* h);
  // Unlinks h; it is reused once no slot refers to it.
  void remove(HalfEdge* h);

  // Gives every block back; the list must not be used afterwards.
  void clear();

 private:
  HalfEdge* lookup(int32_t slot);

  NodePool<HalfEdge> pool_;
  std::vector<HalfEdge*> slots_;
  double xmin_;
  double width_;
  HalfEdge* left_end_;
  HalfEdge* right_end_;
  Edge deleted_mark_{};
};

}  // namespace triangulation
