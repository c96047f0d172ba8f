// Pending Voronoi vertices ordered by the top of their empty circle: a 4-ary
// heap over the queued half-edges, each of which knows its place in it, so
// that any entry leaves in logarithmic time.
//
// The order is total: ascending key, then ascending vertex x, and among
// entries equal in both the one queued last comes first. Keys crowd wherever
// many sites share a circle (points on a circle, a parabola, an ellipse), and
// most lie above the highest site; a heap takes that as it takes any keys.
//
// Since the order is total, which entry comes first depends only on what is
// queued, not on how the heap lies: the heap saves work where it can. The
// first entry's place stays empty after it is taken until something is
// queued (a circle event queues the new half-edge's vertex), which then
// takes it; and an entry queued again moves from where it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>

#include "triangulator_records.h"

namespace triangulation {

class EventQueue {
 public:
  // Room for capacity entries before the heap grows.
  explicit EventQueue(std::size_t capacity);
  EventQueue(const EventQueue&) = delete;
  EventQueue& operator=(const EventQueue&) = delete;

  bool empty() {
    settle();
    return size_ == 0;
  }

  // Queues h, which is not queued, with vertex v at key v.y + offset.
  void insert(HalfEdge* h, Site* v, double offset);
  // Queues h with vertex v at key v.y + offset, taking it out first when it
  // is queued; returns the vertex it had then, which nothing else refers to,
  // so the caller can reuse it; else null.
  Site* requeue(HalfEdge* h, Site* v, double offset);
  // Takes h out of the queue when it is queued, and returns its vertex as
  // requeue does; else null.
  Site* remove(HalfEdge* h);
  // The x of the first entry's vertex and the entry's key; the queue must not
  // be empty.
  void minimum(double* x, double* key) {
    settle();
    *x = at(0).half_edge->vertex->x;
    *key = at(0).key;
  }
  // Unlinks the first entry, which keeps its vertex; the queue must not be
  // empty.
  HalfEdge* extractMin();

 private:
  // Sixteen bytes, so that the four children of an entry fill one cache line;
  // what breaks ties of the key is read from the half-edge.
  struct Entry {
    double key;
    HalfEdge* half_edge;
  };

  // Holds the first place while it is empty: before every entry, and never
  // moved.
  static constexpr Entry kVacant{-std::numeric_limits<double>::infinity(), nullptr};

  static bool before(const Entry& a, const Entry& b) {
    if (a.key != b.key) return a.key < b.key;
    const double ax = a.half_edge->vertex->x;
    const double bx = b.half_edge->vertex->x;
    if (ax != bx) return ax < bx;
    return a.half_edge->queue_order > b.half_edge->queue_order;
  }

  // Whichever of entries[i] and entries[j] comes first. Keys are seldom
  // equal, so the choice between distinct keys is made without a branch.
  static std::size_t lesser(const Entry* entries, std::size_t i, std::size_t j) {
    const double ki = entries[i].key;
    const double kj = entries[j].key;
    if (ki == kj) return before(entries[i], entries[j]) ? i : j;
    return ki < kj ? i : j;
  }

  struct AlignedFree {
    void operator()(Entry* entries) const { ::operator delete[](entries, std::align_val_t{kLine}); }
  };

  static constexpr std::size_t kLine = 64;
  // Entry k of the heap is stored kShift places further on, so that the
  // children of every entry, 4k + 1 to 4k + 4, start a cache line.
  static constexpr std::size_t kShift = 3;

  Entry& at(std::size_t k) { return entries_[k + kShift]; }
  const Entry& at(std::size_t k) const { return entries_[k + kShift]; }
  void reserve(std::size_t capacity);
  Entry entryFor(HalfEdge* h, Site* v, double offset) {
    h->vertex = v;
    h->queue_order = queued_++;
    return Entry{v->y + offset, h};
  }
  // Fills the first place when it is empty.
  void settle() {
    if (!vacant_) return;
    vacant_ = false;
    erase(0);
  }
  // Takes the entry at slot out of the heap.
  void erase(std::size_t slot);
  // Puts entry at slot, whose entry it replaces, and moves it to its place.
  void replace(Entry entry, std::size_t slot);
  void place(const Entry& entry, std::size_t slot) {
    at(slot) = entry;
    entry.half_edge->queue_slot = static_cast<uint32_t>(slot);
  }
  void siftUp(Entry entry, std::size_t slot);
  void siftDown(Entry entry, std::size_t slot);
  // Moves the hole at slot down to a leaf along the lesser children, then
  // places entry there and lets it rise: the last entry, which fills a hole,
  // mostly belongs near the leaves, and the way down compares children only.
  void fillFromBelow(Entry entry, std::size_t slot);
  // The lesser child of slot, or 0 when it has none.
  std::size_t lesserChild(std::size_t slot) const;

  std::unique_ptr<Entry[], AlignedFree> entries_;
  std::size_t capacity_ = 0;
  std::size_t size_ = 0;  // counting the empty first place
  bool vacant_ = false;
  uint32_t queued_ = 0;  // entries ever queued, which orders equal ones
};

}  // namespace triangulation
