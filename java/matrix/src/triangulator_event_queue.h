// Pending Voronoi vertices ordered by the top of their empty circle: buckets
// over y, each a sorted singly linked list, and a hint at the lowest bucket
// that may hold an entry.
#pragma once

#include <vector>

#include "triangulator_records.h"

namespace triangulation {

class EventQueue {
 public:
  // Buckets spread over [ymin, ymin + height].
  EventQueue(int32_t buckets, double ymin, double height);
  EventQueue(const EventQueue&) = delete;
  EventQueue& operator=(const EventQueue&) = delete;

  bool empty() const { return count_ == 0; }

  // Queues h with vertex v at key v.y + offset; v gains a reference.
  void insert(HalfEdge* h, Site* v, double offset);
  // Takes h out of the queue when it is queued. Returns its vertex when that
  // lost its last reference, so the caller can reuse it.
  Site* remove(HalfEdge* h);
  // The x of the first entry's vertex and the entry's key; the queue must not
  // be empty.
  void minimum(double* x, double* key);
  // Unlinks the first entry, which keeps its vertex.
  HalfEdge* extractMin();

 private:
  int32_t bucketOf(const HalfEdge& h);

  std::vector<HalfEdge*> buckets_;
  double ymin_;
  double height_;
  int32_t count_ = 0;
  int32_t lowest_ = 0;
};

}  // namespace triangulation
