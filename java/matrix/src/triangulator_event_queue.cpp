#include "triangulator_event_queue.h"

namespace triangulation {
namespace {

// Children per heap node: a shallower heap, whose children share a cache line.
constexpr std::size_t kArity = 4;

}  // namespace

void EventQueue::insert(HalfEdge* h, Site* v, double offset) {
  h->vertex = v;
  heap_.push_back(Entry{v->y + offset, v->x, queued_++, h});
  siftUp(heap_.back(), heap_.size() - 1);
}

Site* EventQueue::remove(HalfEdge* h) {
  if (h->vertex == nullptr) return nullptr;
  erase(h->queue_slot);
  Site* v = h->vertex;
  h->vertex = nullptr;
  return v;
}

void EventQueue::minimum(double* x, double* key) const {
  *x = heap_.front().x;
  *key = heap_.front().key;
}

HalfEdge* EventQueue::extractMin() {
  HalfEdge* first = heap_.front().half_edge;
  erase(0);
  return first;
}

void EventQueue::erase(std::size_t slot) {
  const Entry last = heap_.back();
  heap_.pop_back();
  if (slot == heap_.size()) return;
  // The last entry fills the hole, moving whichever way its key asks.
  if (slot > 0 && last.before(heap_[(slot - 1) / kArity])) {
    siftUp(last, slot);
  } else {
    siftDown(last, slot);
  }
}

void EventQueue::place(const Entry& entry, std::size_t slot) {
  heap_[slot] = entry;
  entry.half_edge->queue_slot = static_cast<uint32_t>(slot);
}

void EventQueue::siftUp(Entry entry, std::size_t slot) {
  while (slot > 0) {
    const std::size_t parent = (slot - 1) / kArity;
    if (!entry.before(heap_[parent])) break;
    place(heap_[parent], slot);
    slot = parent;
  }
  place(entry, slot);
}

void EventQueue::siftDown(Entry entry, std::size_t slot) {
  const std::size_t size = heap_.size();
  for (;;) {
    const std::size_t first = kArity * slot + 1;
    if (first >= size) break;
    const std::size_t end = first + kArity < size ? first + kArity : size;
    std::size_t best = first;
    for (std::size_t child = first + 1; child < end; ++child) {
      if (heap_[child].before(heap_[best])) best = child;
    }
    if (!heap_[best].before(entry)) break;
    place(heap_[best], slot);
    slot = best;
  }
  place(entry, slot);
}

}  // namespace triangulation
