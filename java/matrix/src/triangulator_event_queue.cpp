#include "triangulator_event_queue.h"

namespace triangulation {

EventQueue::EventQueue(int32_t buckets, double ymin, double height)
    : buckets_(static_cast<std::size_t>(buckets), nullptr), ymin_(ymin), height_(height) {}

int32_t EventQueue::bucketOf(const HalfEdge& h) {
  const int32_t bucket = bucketPosition(h.key, ymin_, height_, static_cast<int32_t>(buckets_.size()));
  if (bucket < lowest_) lowest_ = bucket;
  return bucket;
}

void EventQueue::insert(HalfEdge* h, Site* v, double offset) {
  h->vertex = v;
  ++v->refs;
  h->key = v->y + offset;
  // Equal keys leave in ascending vertex x; among equals the newest is first.
  HalfEdge** link = &buckets_[static_cast<std::size_t>(bucketOf(*h))];
  for (HalfEdge* q = *link; q != nullptr; q = *link) {
    if (!(h->key > q->key || (h->key == q->key && v->x > q->vertex->x))) break;
    link = &q->next_in_queue;
  }
  h->next_in_queue = *link;
  *link = h;
  ++count_;
}

Site* EventQueue::remove(HalfEdge* h) {
  if (h->vertex == nullptr) return nullptr;
  HalfEdge** link = &buckets_[static_cast<std::size_t>(bucketOf(*h))];
  while (*link != h) link = &(*link)->next_in_queue;
  *link = h->next_in_queue;
  --count_;
  Site* v = h->vertex;
  h->vertex = nullptr;
  return --v->refs == 0 ? v : nullptr;
}

void EventQueue::minimum(double* x, double* key) {
  while (buckets_[static_cast<std::size_t>(lowest_)] == nullptr) ++lowest_;
  const HalfEdge* first = buckets_[static_cast<std::size_t>(lowest_)];
  *x = first->vertex->x;
  *key = first->key;
}

HalfEdge* EventQueue::extractMin() {
  while (buckets_[static_cast<std::size_t>(lowest_)] == nullptr) ++lowest_;
  HalfEdge*& head = buckets_[static_cast<std::size_t>(lowest_)];
  HalfEdge* first = head;
  head = first->next_in_queue;
  --count_;
  return first;
}

}  // namespace triangulation
