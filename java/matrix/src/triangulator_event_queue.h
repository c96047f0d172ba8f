// Pending Voronoi vertices ordered by the top of their empty circle: a binary
// heap over the queued half-edges, each of which knows its place in it, so
// that any entry leaves in logarithmic time.
//
// The order is total: ascending key, then ascending vertex x, and among
// entries equal in both the one queued last comes first. Keys crowd wherever
// many sites share a circle (points on a circle, a parabola, an ellipse), and
// most lie above the highest site; a heap takes that as it takes any keys.
#pragma once

#include <cstdint>
#include <vector>

#include "triangulator_records.h"

namespace triangulation {

class EventQueue {
 public:
  // Room for capacity entries before the heap grows.
  explicit EventQueue(std::size_t capacity) { heap_.reserve(capacity); }
  EventQueue(const EventQueue&) = delete;
  EventQueue& operator=(const EventQueue&) = delete;

  bool empty() const { return heap_.empty(); }

  // Queues h with vertex v at key v.y + offset.
  void insert(HalfEdge* h, Site* v, double offset);
  // Takes h out of the queue when it is queued, and returns its vertex, which
  // nothing else refers to, so the caller can reuse it; else null.
  Site* remove(HalfEdge* h);
  // The x of the first entry's vertex and the entry's key; the queue must not
  // be empty.
  void minimum(double* x, double* key) const;
  // Unlinks the first entry, which keeps its vertex.
  HalfEdge* extractMin();

 private:
  // The heap keeps each entry's order beside it, so that comparisons read
  // the heap alone.
  struct Entry {
    double key;
    double x;
    uint32_t order;
    HalfEdge* half_edge;

    // Whether this entry leaves the queue before other.
    bool before(const Entry& other) const {
      if (key != other.key) return key < other.key;
      if (x != other.x) return x < other.x;
      return order > other.order;
    }
  };

  // Takes the entry at slot out of the heap.
  void erase(std::size_t slot);
  void place(const Entry& entry, std::size_t slot);
  void siftUp(Entry entry, std::size_t slot);
  void siftDown(Entry entry, std::size_t slot);

  std::vector<Entry> heap_;
  uint32_t queued_ = 0;  // entries ever queued, which orders equal ones
};

}  // namespace triangulation
