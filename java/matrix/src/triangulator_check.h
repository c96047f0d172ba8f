// The check of the sweep's rows before it reports them complete. The sweep
// rounds, and where sites nearly coincide it can record rows that overlap or
// leave holes without meeting a test it has to skip.
//
// The check runs along with the sweep, on the sweep's own records. A row is
// recorded at the vertex where three Voronoi edges meet, and its three sides
// are the site pairs of those edges; an edge reaches at most two vertices.
// So the rows' sides pair up through the edges: the two rows at the ends of
// an edge share its pair, and must run along it in opposite directions. The
// sides of the edges that reached one vertex only, still on the beach line
// when the sweep ends, are then the boundary of the union of the rows
// (sides run both ways cancel); closesConvexHull() tells whether that is the
// convex hull, run once. With every row clockwise, the rows then cover the
// hull once, without overlap, and the count of rows tells whether every
// site is a corner.
#pragma once

#include <cstdint>
#include <vector>

#include "triangulator_records.h"

namespace triangulation {

// A side of a row, from one site to another, as positions in the site array.
struct Side {
  int32_t from;
  int32_t to;
};

// Whether `boundary`, the sides left over from row_count rows over the n
// sites (no two at one point), runs once clockwise around their convex hull
// through every site it meets, and the rows number 2n - 2 - (sites on the
// boundary), as rows do that cover the hull edge to edge with every site as
// a corner. A side that appears in both directions cancels out first.
// Linear in n and the boundary's length; orientations are exact.
bool closesConvexHull(const Site* sites, int32_t n, const std::vector<Side>& boundary, int64_t row_count);

}  // namespace triangulation
