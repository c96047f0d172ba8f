#include "triangulator_event_queue.h"

#include <algorithm>
#include <cstring>

namespace triangulation {
namespace {

constexpr std::size_t kArity = 4;

}  // namespace

EventQueue::EventQueue(std::size_t capacity) { reserve(std::max<std::size_t>(capacity, 16)); }

void EventQueue::reserve(std::size_t capacity) {
  std::unique_ptr<Entry[], AlignedFree> grown(
      static_cast<Entry*>(::operator new[]((capacity + kShift) * sizeof(Entry), std::align_val_t{kLine})));
  if (size_ > 0) std::memcpy(&grown[kShift], &entries_[kShift], size_ * sizeof(Entry));
  entries_ = std::move(grown);
  capacity_ = capacity;
}

void EventQueue::insert(HalfEdge* h, Site* v, double offset) {
  const Entry entry = entryFor(h, v, offset);
  if (vacant_) {
    vacant_ = false;
    siftDown(entry, 0);
    return;
  }
  if (size_ == capacity_) reserve(2 * capacity_);
  siftUp(entry, size_++);
}

Site* EventQueue::requeue(HalfEdge* h, Site* v, double offset) {
  Site* old = h->vertex;
  if (old == nullptr) {
    insert(h, v, offset);
    return nullptr;
  }
  replace(entryFor(h, v, offset), h->queue_slot);
  return old;
}

Site* EventQueue::remove(HalfEdge* h) {
  if (h->vertex == nullptr) return nullptr;
  erase(h->queue_slot);
  Site* v = h->vertex;
  h->vertex = nullptr;
  return v;
}

HalfEdge* EventQueue::extractMin() {
  settle();
  HalfEdge* first = at(0).half_edge;
  at(0) = kVacant;
  vacant_ = true;
  return first;
}

void EventQueue::erase(std::size_t slot) {
  const Entry last = at(--size_);
  if (slot == size_) return;
  if (slot > 0 && before(last, at((slot - 1) / kArity))) {
    siftUp(last, slot);
  } else {
    fillFromBelow(last, slot);
  }
}

void EventQueue::replace(Entry entry, std::size_t slot) {
  if (slot > 0 && before(entry, at((slot - 1) / kArity))) {
    siftUp(entry, slot);
  } else {
    siftDown(entry, slot);
  }
}

void EventQueue::siftUp(Entry entry, std::size_t slot) {
  while (slot > 0) {
    const std::size_t parent = (slot - 1) / kArity;
    if (!before(entry, at(parent))) break;
    place(at(parent), slot);
    slot = parent;
  }
  place(entry, slot);
}

std::size_t EventQueue::lesserChild(std::size_t slot) const {
  const std::size_t first = kArity * slot + 1;
  const Entry* const heap = &at(0);
  if (first + kArity <= size_) {
    // Pairs first, then the lesser of the pairs: the three choices do not
    // wait on one another.
    const Entry* children = heap + first;
    const std::size_t left = lesser(children, 0, 1);
    const std::size_t right = lesser(children, 2, 3);
    return first + lesser(children, left, right);
  }
  if (first >= size_) return 0;
  std::size_t best = first;
  for (std::size_t child = first + 1; child < size_; ++child) {
    if (before(heap[child], heap[best])) best = child;
  }
  return best;
}

void EventQueue::siftDown(Entry entry, std::size_t slot) {
  for (;;) {
    const std::size_t child = lesserChild(slot);
    if (child == 0 || !before(at(child), entry)) break;
    place(at(child), slot);
    slot = child;
  }
  place(entry, slot);
}

void EventQueue::fillFromBelow(Entry entry, std::size_t slot) {
  const std::size_t top = slot;
  for (std::size_t child = lesserChild(slot); child != 0; child = lesserChild(slot)) {
    place(at(child), slot);
    slot = child;
  }
  // Rise no further than where the hole began: the entry is not before the
  // parent of that place.
  while (slot > top) {
    const std::size_t parent = (slot - 1) / kArity;
    if (!before(entry, at(parent))) break;
    place(at(parent), slot);
    slot = parent;
  }
  place(entry, slot);
}

}  // namespace triangulation
