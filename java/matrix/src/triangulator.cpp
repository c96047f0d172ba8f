#include "triangulator.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "triangulator_edge_list.h"
#include "triangulator_event_queue.h"
#include "triangulator_geometry.h"
#include "triangulator_orientation.h"

using triangulation::Crossing;
using triangulation::Edge;
using triangulation::EdgeList;
using triangulation::EventQueue;
using triangulation::HalfEdge;
using triangulation::Site;

Triangulator::~Triangulator() = default;

TriangulationStatus Triangulator::run() {
  if (swept_ == 0) {
    status_ = NO_POINTS;
    return status_;
  }
  if (status_ == COINCIDENT) return status_;
  // Released input sites have been reused as vertices: the array cannot be
  // swept again.
  if (row_count_ > 0) return status_;

  xmin_ = sites_[0].x;
  double xmax = xmin_;
  for (int32_t i = 1; i < swept_; ++i) {
    const double x = sites_[static_cast<std::size_t>(i)].x;
    if (xmin_ > x) xmin_ = x;
    if (x > xmax) xmax = x;
  }
  // The event queue orders by key alone and needs no bounds in y.
  width_ = xmax - xmin_;

  cursor_ = 0;
  scale_ = static_cast<int32_t>(std::trunc(std::sqrt(static_cast<double>(swept_) + 4.0)));
  edges_.clear();
  edges_.setBlockSize(blockNodes());
  vertices_.setBlockSize(blockNodes());

  sweep();
  collectBoundary();

  // The blocks go back in one piece.
  edges_.clear();
  vertices_.clear();
  const bool incomplete = skipped_ != 0 || swept_ < static_cast<int32_t>(sites_.size()) || !rowsTileTheHull();
  boundary_ = {};
  status_ = incomplete ? DEGENERATE : DONE;
  return status_;
}

// Pool blocks of s nodes, but no fewer than this: a block's memory is touched
// only as its nodes are taken, and a beach line that grows with the input
// (sites on the convex hull) then needs few allocations.
constexpr std::size_t kSmallestBlock = 1024;

std::size_t Triangulator::blockNodes() const {
  return std::max(static_cast<std::size_t>(scale_), kSmallestBlock);
}

Site* Triangulator::nextSite() {
  if (cursor_ >= swept_) return nullptr;
  return &sites_[static_cast<std::size_t>(cursor_++)];
}

// The regions of an edge are always input sites, which keep their storage
// to the end of the run: the check of the rows reads their coordinates.
Edge* Triangulator::bisector(Site* s1, Site* s2) {
  Edge* e = edges_.allocate();
  e->region[0] = s1;
  e->region[1] = s2;
  e->end = triangulation::kNoEnd;
  triangulation::bisectorLine(*s1, *s2, e);
  return e;
}

Site* Triangulator::intersection(const HalfEdge& h1, const HalfEdge& h2) {
  double x = 0.0;
  double y = 0.0;
  switch (triangulation::crossing(h1, h2, &x, &y)) {
    case Crossing::kNone:
      return nullptr;
    case Crossing::kParallel:
      ++skipped_;
      return nullptr;
    case Crossing::kFound:
      break;
  }
  Site* v = vertices_.allocate();
  v->x = x;
  v->y = y;
  return v;
}

// Each side of an edge ends once, at the vertex of a circle event, whose row
// runs along the edge's pair of sites forward (from region[0] to region[1])
// or backward. The rows at the two ends of an edge lie on either side of
// that pair only when they run along it in opposite directions.
void Triangulator::reachEnd(Edge* e, bool forward) {
  const int32_t end = forward ? triangulation::kForwardEnd : triangulation::kBackwardEnd;
  if (e->end == triangulation::kNoEnd) {
    e->end = end;
    return;
  }
  if (e->end == end) misfit_ = true;
  e->end = triangulation::kFinished;
  edges_.release(e);
}

void Triangulator::record(const Site& a, const Site& b, const Site& c) {
  if (triangulation::orientation(a.x, a.y, b.x, b.y, c.x, c.y) >= 0) misfit_ = true;
  if (row_count_ >= capacity_) {
    status_ = BUFFER_FULL;
    return;
  }
  int32_t* row = &rows_[static_cast<std::size_t>(row_count_) * 3];
  row[0] = position(a);
  row[1] = position(b);
  row[2] = position(c);
  ++row_count_;
}

// The edges that reached one vertex, which the sweep leaves on the beach
// line, carry the sides of rows that no other row shares, in the direction
// of their row. The pool holds them in the order of its blocks.
void Triangulator::collectBoundary() {
  edges_.forEachTaken([this](const Edge& e) {
    if (e.end != triangulation::kForwardEnd && e.end != triangulation::kBackwardEnd) return;
    const int32_t first = position(*e.region[0]);
    const int32_t second = position(*e.region[1]);
    boundary_.push_back(e.end == triangulation::kForwardEnd ? triangulation::Side{first, second}
                                                              : triangulation::Side{second, first});
  });
}

bool Triangulator::rowsTileTheHull() const {
  // A dropped row leaves the others short of the hull.
  if (misfit_ || status_ == BUFFER_FULL) return false;
  return triangulation::closesConvexHull(sites_.data(), swept_, boundary_, row_count_);
}

void Triangulator::sweep() {
  // Sentinels stand for the arc of the bottom site, which never vanishes.
  const auto left_region = [this](const HalfEdge& h) {
    return h.edge == nullptr ? bottom_ : h.edge->region[h.side];
  };
  const auto right_region = [this](const HalfEdge& h) {
    return h.edge == nullptr ? bottom_ : h.edge->region[1 - h.side];
  };
  const auto requeue = [this](EventQueue& queue, HalfEdge* h, Site* v, double offset) {
    if (Site* freed = queue.requeue(h, v, offset)) vertices_.release(freed);
  };

  // At most one entry per half-edge; sites on the convex hull keep most of
  // them queued at once.
  EventQueue queue(static_cast<std::size_t>(swept_) + 2);
  bottom_ = nextSite();
  EdgeList list(2 * scale_, xmin_, width_, blockNodes());
  Site* newsite = nextSite();

  for (;;) {
    double mx = 0.0;
    double my = 0.0;
    const bool pending = !queue.empty();
    if (pending) queue.minimum(&mx, &my);

    // A circle event at exactly the new site's position goes first.
    if (newsite != nullptr &&
        (!pending || my > newsite->y || (my == newsite->y && mx > newsite->x))) {
      HalfEdge* lbnd = list.leftBoundary(*newsite);
      HalfEdge* rbnd = lbnd->right;
      Site* bot = right_region(*lbnd);
      Edge* e = bisector(bot, newsite);

      HalfEdge* b1 = list.newHalfEdge(e, 0);
      list.insertRightOf(lbnd, b1);
      if (Site* p = intersection(*lbnd, *b1)) requeue(queue, lbnd, p, triangulation::distance(*p, *newsite));

      HalfEdge* b2 = list.newHalfEdge(e, 1);
      list.insertRightOf(b1, b2);
      if (Site* p = intersection(*b2, *rbnd)) queue.insert(b2, p, triangulation::distance(*p, *newsite));

      newsite = nextSite();
    } else if (pending) {
      HalfEdge* lbnd = queue.extractMin();
      HalfEdge* llbnd = lbnd->left;
      HalfEdge* rbnd = lbnd->right;
      HalfEdge* rrbnd = rbnd->right;
      Site* bot = left_region(*lbnd);
      Site* top = right_region(*rbnd);
      const Site* mid = right_region(*lbnd);
      record(*bot, *top, *mid);

      // The row runs from mid to bot along lbnd's edge and from top to mid
      // along rbnd's.
      Site* v = lbnd->vertex;
      lbnd->vertex = nullptr;
      reachEnd(lbnd->edge, lbnd->side == 1);
      reachEnd(rbnd->edge, rbnd->side == 1);
      list.remove(lbnd);
      if (Site* freed = queue.remove(rbnd)) vertices_.release(freed);
      list.remove(rbnd);

      int32_t side = 0;
      if (bot->y > top->y) {
        std::swap(bot, top);
        side = 1;
      }
      Edge* e = bisector(bot, top);
      HalfEdge* nb = list.newHalfEdge(e, side);
      list.insertRightOf(llbnd, nb);
      // The new edge starts at the vertex, which is needed no more; the row
      // runs from the bot to the top it had before the swap.
      reachEnd(e, side == 0);
      vertices_.release(v);

      if (Site* p = intersection(*llbnd, *nb)) requeue(queue, llbnd, p, triangulation::distance(*p, *bot));
      if (Site* p = intersection(*nb, *rrbnd)) queue.insert(nb, p, triangulation::distance(*p, *bot));
    } else {
      break;
    }
  }
}
