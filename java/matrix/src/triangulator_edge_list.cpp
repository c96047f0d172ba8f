#include "triangulator_edge_list.h"

#include <algorithm>
#include <bit>

#include "triangulator_geometry.h"

namespace triangulation {
namespace {

// Steps a walk from the hash's half-edge may take before the express lanes
// are searched instead. Both find the same half-edge wherever p lies right of
// a prefix of the beach line and left of the rest, which holds but for
// near-degenerate input (jittered lattices), where the right-of test can
// change its answer more than once along the line; there the walk's answer
// is the sweep's, and the budget keeps the search to beach lines that are
// truly long (sites on the convex hull), where walks of a few hundred steps
// cost more than the search. Shorter budgets were seen to change the rows
// only of jittered lattices the sweep reports as degenerate.
constexpr int32_t kWalkSteps = 64;

HalfEdge*& laneLeft(HalfEdge* h, int32_t lane) { return h->lane_links[2 * lane]; }
HalfEdge*& laneRight(HalfEdge* h, int32_t lane) { return h->lane_links[2 * lane + 1]; }

}  // namespace

HalfEdge** LaneLinks::allocate(int32_t lanes) {
  HalfEdge**& head = free_[lanes];
  if (head != nullptr) {
    HalfEdge** links = head;
    head = reinterpret_cast<HalfEdge**>(links[0]);
    return links;
  }
  const std::size_t width = 2 * static_cast<std::size_t>(lanes);
  if (static_cast<std::size_t>(end_ - unused_) < width) {
    // Blocks hold every lane count the draw gives.
    if (blocks_.size() == blocks_.capacity()) blocks_.reserve(2 * blocks_.size() + 8);
    blocks_.push_back(KeptBlocks<HalfEdge*>::ofThisThread().take(block_links_));
    unused_ = blocks_.back().get();
    end_ = unused_ + block_links_;
  }
  HalfEdge** links = unused_;
  unused_ += width;
  return links;
}

void LaneLinks::release(HalfEdge** links, int32_t lanes) {
  links[0] = reinterpret_cast<HalfEdge*>(free_[lanes]);
  free_[lanes] = links;
}

void LaneLinks::clear() {
  KeptBlocks<HalfEdge*>& kept = KeptBlocks<HalfEdge*>::ofThisThread();
  for (std::unique_ptr<HalfEdge*[]>& block : blocks_) kept.give(std::move(block), block_links_);
  blocks_.clear();
  unused_ = end_ = nullptr;
  for (HalfEdge**& head : free_) head = nullptr;
}

EdgeList::EdgeList(int32_t slots, double xmin, double width, std::size_t block_nodes)
    : slots_(static_cast<std::size_t>(slots), nullptr), xmin_(xmin), width_(width) {
  pool_.setBlockSize(block_nodes);
  lane_links_.setBlockSize(2 * block_nodes);
  left_end_ = newHalfEdge(nullptr, 0);
  right_end_ = newHalfEdge(nullptr, 0);
  left_end_->left = nullptr;
  left_end_->right = right_end_;
  right_end_->left = left_end_;
  right_end_->right = nullptr;
  // The sentinels stand in every lane.
  for (HalfEdge* end : {left_end_, right_end_}) {
    end->lanes = static_cast<uint8_t>(kExpressLanes);
    end->lane_links = lane_links_.allocate(kExpressLanes);
  }
  for (int32_t lane = 0; lane < kExpressLanes; ++lane) {
    laneLeft(left_end_, lane) = nullptr;
    laneRight(left_end_, lane) = right_end_;
    laneLeft(right_end_, lane) = left_end_;
    laneRight(right_end_, lane) = nullptr;
  }
  // The end slots keep the sentinels for good, so every probe finds one.
  slots_.front() = left_end_;
  slots_.back() = right_end_;
}

HalfEdge* EdgeList::newHalfEdge(Edge* edge, int32_t side) {
  HalfEdge* h = pool_.allocate();
  h->edge = edge;
  h->side = static_cast<uint8_t>(side);
  h->vertex = nullptr;
  h->lane_links = nullptr;
  h->lanes = 0;
  h->refs = 0;
  return h;
}

// One lane in four of the half-edges of the lane below, drawn from a fixed
// sequence: the lanes change how fast a search goes, never what it finds.
int32_t EdgeList::drawLanes() {
  lane_bits_ ^= lane_bits_ << 13;
  lane_bits_ ^= lane_bits_ >> 7;
  lane_bits_ ^= lane_bits_ << 17;
  const int32_t lanes = std::countr_zero(lane_bits_ | (uint64_t{1} << 62)) / 2;
  return lanes < kExpressLanes ? lanes : kExpressLanes;
}

void EdgeList::insertRightOf(HalfEdge* g, HalfEdge* h) {
  h->left = g;
  h->right = g->right;
  g->right->left = h;
  g->right = h;

  const int32_t lanes = drawLanes();
  h->lanes = static_cast<uint8_t>(lanes);
  if (lanes == 0) return;
  h->lane_links = lane_links_.allocate(lanes);
  // In each lane h goes right of the nearest half-edge on its left that
  // stands in that lane, found along the lane below.
  HalfEdge* before = g;
  for (int32_t lane = 0; lane < h->lanes; ++lane) {
    while (before->lanes <= lane) before = lane == 0 ? before->left : laneLeft(before, lane - 1);
    HalfEdge* after = laneRight(before, lane);
    laneLeft(h, lane) = before;
    laneRight(h, lane) = after;
    laneRight(before, lane) = h;
    laneLeft(after, lane) = h;
  }
}

void EdgeList::remove(HalfEdge* h) {
  h->left->right = h->right;
  h->right->left = h->left;
  for (int32_t lane = 0; lane < h->lanes; ++lane) {
    laneRight(laneLeft(h, lane), lane) = laneRight(h, lane);
    laneLeft(laneRight(h, lane), lane) = laneLeft(h, lane);
  }
  if (h->lanes > 0) lane_links_.release(h->lane_links, h->lanes);
  h->lane_links = nullptr;
  h->lanes = 0;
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

HalfEdge* EdgeList::walk(HalfEdge* h, const Site& p) const {
  int32_t steps = kWalkSteps;
  if (h == left_end_ || (h != right_end_ && rightOf(*h, p))) {
    do {
      if (--steps == 0) return nullptr;
      h = h->right;
    } while (h != right_end_ && rightOf(*h, p));
    return h->left;
  }
  do {
    if (--steps == 0) return nullptr;
    h = h->left;
  } while (h != left_end_ && !rightOf(*h, p));
  return h;
}

HalfEdge* EdgeList::search(const Site& p) const {
  HalfEdge* h = left_end_;
  for (int32_t lane = kExpressLanes - 1; lane >= 0; --lane) {
    for (HalfEdge* next = laneRight(h, lane); next != right_end_ && rightOf(*next, p); next = laneRight(h, lane)) {
      h = next;
    }
  }
  while (h->right != right_end_ && rightOf(*h->right, p)) h = h->right;
  return h;
}

HalfEdge* EdgeList::leftBoundary(const Site& p) {
  const int32_t size = static_cast<int32_t>(slots_.size());
  const int32_t i = bucketPosition(p.x, xmin_, width_, size);
  HalfEdge* h = lookup(i);
  for (int32_t k = 1; h == nullptr; ++k) {
    h = lookup(i - k);
    if (h == nullptr) h = lookup(i + k);
  }
  HalfEdge* found = walk(h, p);
  if (found == nullptr) found = search(p);

  if (i > 0 && i < size - 1) {
    HalfEdge*& slot = slots_[static_cast<std::size_t>(i)];
    if (slot != nullptr) --slot->refs;
    slot = found;
    ++found->refs;
  }
  return found;
}

void EdgeList::clear() {
  pool_.clear();
  lane_links_.clear();
  slots_.clear();
  left_end_ = right_end_ = nullptr;
}

}  // namespace triangulation
