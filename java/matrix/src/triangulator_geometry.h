// The sweep's geometric tests. Every expression keeps its evaluation order:
// results are reproducible to the last bit, and the build keeps
// multiply-adds from being fused.
#pragma once

#include "triangulator_records.h"

namespace triangulation {

// Line coefficients of the perpendicular bisector of s1 and s2, normalised so
// that the larger of |a| and |b| is 1.
inline void bisectorLine(const Site& s1, const Site& s2, Edge* e) {
  const double dx = s2.x - s1.x;
  const double dy = s2.y - s1.y;
  const double c = (dy * dy + dx * dx) * 0.5 + (dy * s1.y + s1.x * dx);
  if (std::fabs(dx) > std::fabs(dy)) {
    e->a = 1.0;
    e->b = dy / dx;
    e->c = c / dx;
  } else {
    e->b = 1.0;
    e->a = dx / dy;
    e->c = c / dy;
  }
}

enum class Crossing { kNone, kParallel, kFound };

// Where the edges of h1 and h2 meet, when that point lies on the halves both
// half-edges stand for.
inline Crossing crossing(const HalfEdge& h1, const HalfEdge& h2, double* xi, double* yi) {
  const Edge* e1 = h1.edge;
  const Edge* e2 = h2.edge;
  if (e1 == nullptr || e2 == nullptr || e1->region[1] == e2->region[1]) return Crossing::kNone;
  const double d = e1->a * e2->b - e2->a * e1->b;
  if (-1.0e-10 < d && d < 1.0e-10) return Crossing::kParallel;
  const double x = (e1->c * e2->b - e2->c * e1->b) / d;
  const double y = (e2->c * e1->a - e1->c * e2->a) / d;

  const Site* t1 = e1->region[1];
  const Site* t2 = e2->region[1];
  const bool first_decides = t2->y > t1->y || (t2->y == t1->y && t2->x > t1->x);
  const HalfEdge& h = first_decides ? h1 : h2;
  const Edge* e = first_decides ? e1 : e2;
  const bool right = x >= e->region[1]->x;
  if ((right && h.side == 0) || (!right && h.side == 1)) return Crossing::kNone;
  *xi = x;
  *yi = y;
  return Crossing::kFound;
}

// Whether p lies right of the half-edge h (which has an edge).
inline bool rightOf(const HalfEdge& h, const Site& p) {
  const Edge& e = *h.edge;
  const Site& t = *e.region[1];
  const bool right = p.x > t.x;
  if (right && h.side == 0) return true;
  if (!right && h.side == 1) return false;

  bool above;
  if (e.a == 1.0) {
    const double dxp = p.x - t.x;
    const double dyp = p.y - t.y;
    bool decided;
    if ((right && e.b >= 0.0) || (!right && e.b < 0.0)) {
      above = dyp >= e.b * dxp;
      decided = above;
    } else {
      above = (e.b * p.y + p.x) > e.c;
      if (e.b < 0.0) above = !above;
      decided = !above;
    }
    if (!decided) {
      const double dxs = t.x - e.region[0]->x;
      above = (2.0 * dxp * dyp + dxs * dyp) + dxs * dyp * e.b * e.b > (dxp * dxp - dyp * dyp) * e.b;
      if (e.b < 0.0) above = !above;
    }
  } else {
    const double yl = e.c - e.a * p.x;
    const double t1 = p.y - yl;
    const double t2 = p.x - t.x;
    const double t3 = yl - t.y;
    above = t1 * t1 > t3 * t3 + t2 * t2;
  }
  return h.side == 0 ? above : !above;
}

inline double distance(const Site& p, const Site& q) {
  const double dy = p.y - q.y;
  const double dx = p.x - q.x;
  return std::sqrt(dy * dy + dx * dx);
}

}  // namespace triangulation
