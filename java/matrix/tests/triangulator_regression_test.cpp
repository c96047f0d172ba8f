// Rows of inputs that stress the beach line and the event queue (sites on a
// circle, a parabola, an ellipse; lattices; rows and columns of equal
// coordinates), fixed bit for bit: each input's status, row count and a hash
// of its rows as the sweep gave them when its search structures were a plain
// walk from a hash over x and a bucketed queue.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "point_sets.h"
#include "triangulation_test_support.h"

namespace {

using triangulation_test::Input;
using triangulation_test::makeInput;
using triangulation_test::hashRows;
using triangulation_test::Outcome;
using triangulation_test::Shape;
using triangulation_test::triangulate;

struct Expected {
  Shape shape;
  int n;
  uint64_t seed;
  TriangulationStatus status;
  size_t rows;
  uint64_t hash;
};

TEST(TriangulatorRegression, RowsStayBitForBit) {
  const Expected cases[] = {
      {triangulation_test::kUniform, 3000, 1, DONE, 5974, 0x12bac28c1cb37d7fu},
      {triangulation_test::kRing, 5000, 2, DONE, 8997, 0xbf299435b9901d40u},
      {triangulation_test::kRing, 20000, 3, DONE, 35998, 0xc02ad73d4ab5b58du},
      {triangulation_test::kParabola, 3000, 4, DONE, 2998, 0x6bf6dece2501f967u},
      {triangulation_test::kParabola, 10000, 5, DONE, 9998, 0x8e503f4b65216d91u},
      {triangulation_test::kEllipse, 5000, 6, DONE, 4998, 0xce68adb531d8102bu},
      {triangulation_test::kCircle, 2000, 7, DONE, 1998, 0x56bf5f9648566d1du},
      {triangulation_test::kRegularPolygon, 400, 8, DONE, 734, 0x7d8247205933f494u},
      {triangulation_test::kRegularPolygon, 64, 9, DONE, 62, 0x48367680535d79e7u},
      {triangulation_test::kLattice, 1600, 10, DEGENERATE, 3042, 0xd7eb17b2dec22b24u},
      {triangulation_test::kFewRows, 3000, 11, DEGENERATE, 5409, 0x4c44f9aebd1b5668u},
      {triangulation_test::kUniform, 20000, 12, DONE, 39971, 0xf9475a97dba696e0u},
  };
  for (const Expected& c : cases) {
    SCOPED_TRACE(testing::Message() << "shape " << c.shape << " n " << c.n << " seed " << c.seed);
    const Input in = makeInput(c.shape, c.n, c.seed);
    const Outcome out = triangulate(in.x, in.y);
    EXPECT_EQ(out.status, c.status);
    EXPECT_EQ(out.rows.size(), c.rows);
    EXPECT_EQ(hashRows(out), c.hash) << std::hex << "0x" << hashRows(out);
  }
}

}  // namespace
