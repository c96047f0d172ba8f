#include "triangulator_edge_list.h"

#include "triangulator_geometry.h"

namespace triangulation {

EdgeList::EdgeList(int32_t slots, double xmin, double width, std::size_t block_nodes)
    : slots_(static_cast<std::size_t>(slots), nullptr), xmin_(xmin), width_(width) {
  pool_.setBlockSize(block_nodes);
  left_end_ = newHalfEdge(nullptr, 0);
  right_end_ = newHalfEdge(nullptr, 0);
  left_end_->left = nullptr;
  left_end_->right = right_end_;
  right_end_->left = left_end_;
  right_end_->right = nullptr;
  // The end slots keep the sentinels for good, so every probe finds one.
  slots_.front() = left_end_;
  slots_.back() = right_end_;
}

HalfEdge* EdgeList::newHalfEdge(Edge* edge, int32_t side) {
  HalfEdge* h = pool_.allocate();
  h->edge = edge;
  h->side = side;
  h->vertex = nullptr;
  h->next_in_queue = nullptr;
  h->refs = 0;
  return h;
}

void EdgeList::insertRightOf(HalfEdge* g, HalfEdge* h) {
  h->left = g;
  h->right = g->right;
  g->right->left = h;
  g->right = h;
}

void EdgeList::remove(HalfEdge* h) {
  h->left->right = h->right;
  h->right->left = h->left;
  h->edge = &deleted_mark_;
  // Nothing else refers to a removed half-edge that no slot holds: reusing
  // it at once keeps the pool at the size of the beach line.
  if (h->refs == 0) pool_.release(h);
}

HalfEdge* EdgeList::lookup(int32_t slot) {
  if (slot < 0 || slot >= static_cast<int32_t>(slots_.size())) return nullptr;
  HalfEdge* h = slots_[static_cast<std::size_t>(slot)];
  if (h == nullptr || h->edge != &deleted_mark_) return h;
  // Deleted half-edges leave the hash lazily, when a probe meets them.
  slots_[static_cast<std::size_t>(slot)] = nullptr;
  if (--h->refs == 0) pool_.release(h);
  return nullptr;
}

HalfEdge* EdgeList::leftBoundary(const Site& p) {
  const int32_t size = static_cast<int32_t>(slots_.size());
  const int32_t i = bucketPosition(p.x, xmin_, width_, size);
  HalfEdge* h = lookup(i);
  for (int32_t k = 1; h == nullptr; ++k) {
    h = lookup(i - k);
    if (h == nullptr) h = lookup(i + k);
  }

  if (h == left_end_ || (h != right_end_ && rightOf(*h, p))) {
    do {
      h = h->right;
    } while (h != right_end_ && rightOf(*h, p));
    h = h->left;
  } else {
    do {
      h = h->left;
    } while (h != left_end_ && !rightOf(*h, p));
  }

  if (i > 0 && i < size - 1) {
    HalfEdge*& slot = slots_[static_cast<std::size_t>(i)];
    if (slot != nullptr) --slot->refs;
    slot = h;
    ++h->refs;
  }
  return h;
}

void EdgeList::clear() {
  pool_.clear();
  slots_.clear();
  left_end_ = right_end_ = nullptr;
}

}  // namespace triangulation
