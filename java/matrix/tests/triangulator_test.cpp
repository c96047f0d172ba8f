#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "point_sets.h"
#include "triangulation_test_support.h"
#include "triangulator_blocks.h"
#include "triangulator_event_queue.h"

namespace {

using triangulation_test::Outcome;
using triangulation_test::Row;
using triangulation_test::signedArea2;
using triangulation_test::triangulate;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct SmallCase {
  std::string name;
  std::vector<double> x, y;
  TriangulationStatus status;
  std::vector<Row> rows;
};

void PrintTo(const SmallCase& c, std::ostream* os) { *os << c.name; }

class SmallInputs : public testing::TestWithParam<SmallCase> {};

TEST_P(SmallInputs, GiveTheirStatusAndRows) {
  const SmallCase& c = GetParam();
  const Outcome out = triangulate(c.x, c.y);
  EXPECT_EQ(out.status, c.status);
  EXPECT_EQ(out.rows, c.rows);
}

INSTANTIATE_TEST_SUITE_P(
    Triangulator, SmallInputs,
    testing::Values(
        SmallCase{"none", {}, {}, NO_POINTS, {}},
        SmallCase{"one", {3}, {4}, DONE, {}},
        SmallCase{"two", {0, 1}, {0, 5}, DONE, {}},
        SmallCase{"triangle", {0, 2, 1}, {0, 0, 1}, DONE, {{2, 1, 0}}},
        SmallCase{"unit_square", {0, 1, 0, 1}, {0, 0, 1, 1}, DONE, {{0, 3, 1}, {2, 3, 0}}},
        SmallCase{"horizontal_line", {3, 1, 2, 0}, {5, 5, 5, 5}, DEGENERATE, {}},
        SmallCase{"vertical_line", {-2, -2, -2}, {0, 7, 3}, DEGENERATE, {}},
        SmallCase{"sloped_line", {0, 1, 2, 3, 4}, {0, 2, 4, 6, 8}, DEGENERATE, {}},
        SmallCase{"repeated_origin", {0, 0, 2}, {0, 0, 3}, COINCIDENT, {}},
        // A point without a position takes part in no triangle.
        SmallCase{"nan_x", {0, 2, kNaN, 1}, {0, 0, 5, 1}, DEGENERATE, {{3, 1, 0}}},
        SmallCase{"nan_y", {0, kNaN, 2, 1}, {0, kNaN, 0, 1}, DEGENERATE, {{3, 2, 0}}},
        SmallCase{"only_nan", {kNaN, 1}, {1, kNaN}, NO_POINTS, {}}),
    [](const testing::TestParamInfo<SmallCase>& info) { return info.param.name; });

TEST(Triangulator, NullArraysAreNoPoints) {
  Triangulator t(3, nullptr, nullptr, triangulation_test::seededUniform);
  EXPECT_EQ(t.run(), NO_POINTS);
  EXPECT_EQ(t.triangles(), nullptr);
}

TEST(Triangulator, RefusesInputWhoseRowsCannotFitAnIntArray) {
  // Refused before the arrays are read, so two values stand in for them.
  const double one[1] = {0.0};
  Triangulator t(400'000'000, one, one, triangulation_test::seededUniform);
  EXPECT_EQ(t.run(), NO_POINTS);
  EXPECT_EQ(t.rowCount(), 0);
}

TEST(Triangulator, SecondRunReturnsTheStoredResult) {
  const std::vector<double> x{0, 1, 0, 1}, y{0, 0, 1, 1};
  Triangulator t(4, x.data(), y.data(), triangulation_test::seededUniform);
  EXPECT_EQ(t.run(), DONE);
  EXPECT_EQ(t.run(), DONE);
  EXPECT_EQ(t.rowCount(), 2);
}

// Checks that the rows cover the convex region of area `area` without
// overlap: every row clockwise and the areas adding up.
void expectTiling(const std::vector<double>& x, const std::vector<double>& y, const std::vector<Row>& rows,
                  double area) {
  long double total = 0;
  for (const Row& r : rows) {
    const long double a2 = signedArea2(x, y, r);
    EXPECT_LT(a2, 0) << r.a << " " << r.b << " " << r.c;
    total -= a2 / 2;
  }
  EXPECT_EQ(static_cast<double>(total), area);
}

TEST(Triangulator, LatticesAreTriangulatedDespiteSkippedPairs) {
  for (const auto& [side, expected_rows] : {std::pair{4, 18u}, std::pair{5, 32u}}) {
    std::vector<double> x, y;
    for (int i = 0; i < side; ++i)
      for (int j = 0; j < side; ++j) {
        x.push_back(j);
        y.push_back(i);
      }
    const Outcome out = triangulate(x, y);
    EXPECT_EQ(out.status, DEGENERATE) << side;
    EXPECT_EQ(out.rows.size(), expected_rows) << side;
    expectTiling(x, y, out.rows, (side - 1) * (side - 1));
  }
}

TEST(Triangulator, FourOnALineAndOneAbove) {
  const std::vector<double> x{0, 1, 2, 3, 1.5}, y{0, 0, 0, 0, 2};
  const Outcome out = triangulate(x, y);
  EXPECT_EQ(out.status, DEGENERATE);
  EXPECT_EQ(out.rows.size(), 3u);
  expectTiling(x, y, out.rows, 3.0);
}

TEST(Triangulator, CircleEventAtTheNextSiteGoesFirst) {
  // The circle through the three lowest sites tops out exactly at the
  // fourth: its event comes before that site, so the lower triangle is
  // recorded first and the diagonal joins sites 1 and 2.
  const std::vector<double> x{0, -1, 1, 0}, y{-1, 0, 0, 1};
  const Outcome out = triangulate(x, y);
  EXPECT_EQ(out.status, DONE);
  ASSERT_EQ(out.rows.size(), 2u);
  const Row& first = out.rows[0];
  EXPECT_EQ((std::multiset<int32_t>{first.a, first.b, first.c}), (std::multiset<int32_t>{0, 1, 2}));
  const Row& second = out.rows[1];
  EXPECT_EQ((std::multiset<int32_t>{second.a, second.b, second.c}), (std::multiset<int32_t>{1, 2, 3}));
}

TEST(Triangulator, EqualKeysLeaveInAscendingVertexX) {
  using triangulation::EventQueue;
  using triangulation::HalfEdge;
  using triangulation::Site;
  EventQueue queue(8);
  Site v[4] = {{3, 1, {0}}, {1, 1, {1}}, {2, 1, {2}}, {2, 1, {3}}};
  HalfEdge h[5] = {};
  for (int i = 0; i < 4; ++i) queue.insert(&h[i], &v[i], 4.0);
  queue.insert(&h[4], &v[0], 0.5);  // lower key, first out
  std::vector<HalfEdge*> order;
  std::vector<double> keys;
  while (!queue.empty()) {
    double x = 0, key = 0;
    queue.minimum(&x, &key);
    order.push_back(queue.extractMin());
    keys.push_back(key);
    EXPECT_EQ(x, order.back()->vertex->x);
  }
  EXPECT_EQ(keys, (std::vector<double>{1.5, 5, 5, 5, 5}));
  // Among entries equal in key and x, the newest comes first.
  EXPECT_EQ(order, (std::vector<HalfEdge*>{&h[4], &h[1], &h[3], &h[2], &h[0]}));
}

TEST(Triangulator, RepeatedPointAwayFromTheOriginIsSeparated) {
  const Outcome out = triangulate({1, 1, 2}, {1, 1, 3});
  EXPECT_EQ(out.status, DONE);
  ASSERT_EQ(out.rows.size(), 1u);
  const Row& r = out.rows[0];
  EXPECT_EQ((std::multiset<int32_t>{r.a, r.b, r.c}), (std::multiset<int32_t>{0, 1, 2}));
}

int draws = 0;
double countedHalf() {
  ++draws;
  return 0.5;
}

TEST(Triangulator, JitterDrawsTwoUniformsPerSiteOnlyForCoincidentInput) {
  draws = 0;
  triangulate({0, 5, 9, 1}, {0, 1, 2, 3}, countedHalf);
  EXPECT_EQ(draws, 0);
  // A factor of exactly one separates nothing.
  const Outcome out = triangulate({0, 5, 5, 1}, {0, 1, 1, 3}, countedHalf);
  EXPECT_EQ(draws, 8);
  EXPECT_EQ(out.status, COINCIDENT);
  EXPECT_TRUE(out.rows.empty());
}

// Moves the first x by the full jitter and leaves everything else alone.
int scripted_draw = 0;
double shiftFirstX() { return scripted_draw++ == 0 ? 0.0 : 0.5; }

TEST(Triangulator, JitterThatMakesOtherSitesMeetIsCaught) {
  // Sorted, the copies of (1, 1) come first and (1 + 100 eps, 1) last. The
  // jitter moves the first copy onto the last site, two places away.
  const double moved = 1.0 + 100.0 * DBL_EPSILON;
  scripted_draw = 0;
  const Outcome out = triangulate({1, 1, moved, 0}, {1, 1, 1, 4}, shiftFirstX);
  EXPECT_EQ(out.status, COINCIDENT);
  EXPECT_TRUE(out.rows.empty());
}

// Infinite coordinates have no position, as NaN has none: such points take
// part in no triangle and the status tells that some are missing.
TEST(Triangulator, InfiniteCoordinatesAreDroppedLikeNaN) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<double> x{0, 2, inf, 1, -inf, 3}, y{0, 0, 5, 1, 2, inf};
  const Outcome out = triangulate(x, y);
  EXPECT_EQ(out.status, DEGENERATE);
  EXPECT_EQ(out.rows, (std::vector<Row>{{3, 1, 0}}));
  EXPECT_EQ(triangulate({inf, 1}, {1, -inf}).status, NO_POINTS);
}

std::vector<double> scaled(const std::vector<double>& v, int exponent) {
  std::vector<double> out;
  for (double d : v) out.push_back(std::ldexp(d, exponent));
  return out;
}

// Points at magnitudes whose squares overflow or underflow give the rows of
// the same points at ordinary magnitudes: same rows in the same order, all
// clockwise, and the same status.
TEST(Triangulator, ExtremeMagnitudesGiveTheRowsOfOrdinaryOnes) {
  std::mt19937_64 engine(664);
  std::uniform_real_distribution<double> coordinate(-1000.0, 1000.0);
  std::vector<double> x, y;
  for (int i = 0; i < 1000; ++i) {
    x.push_back(coordinate(engine));
    y.push_back(coordinate(engine));
  }
  const std::vector<std::vector<double>> lattice_x{{0, 1, 2, 0, 1, 2, 0, 1, 2}}, lattice_y{{0, 0, 0, 1, 1, 1, 2, 2, 2}};
  struct Set {
    std::vector<double> x, y;
  };
  for (const Set& set : {Set{x, y}, Set{lattice_x[0], lattice_y[0]}}) {
    const Outcome plain = triangulate(set.x, set.y);
    ASSERT_FALSE(plain.rows.empty());
    for (int exponent : {664, 600, 300, 257, -257, -300, -532, -700, -1000}) {
      SCOPED_TRACE(exponent);
      const std::vector<double> sx = scaled(set.x, exponent), sy = scaled(set.y, exponent);
      const Outcome out = triangulate(sx, sy);
      EXPECT_EQ(out.status, plain.status);
      EXPECT_EQ(out.rows, plain.rows);
      for (const Row& r : out.rows) EXPECT_LT(signedArea2(set.x, set.y, r), 0);
    }
  }
}

// Coincident points far out of range are separated by the same jitter as at
// ordinary magnitudes.
TEST(Triangulator, ExtremeCoincidentPointsAreJitteredAlike) {
  const std::vector<double> x{1, 1, 2, 5}, y{1, 1, 3, 2};
  int draw = 0;
  static int* counter = nullptr;
  counter = &draw;
  const auto fixed = [] { return (++*counter % 7) / 7.0; };
  const Outcome plain = triangulate(x, y, fixed);
  draw = 0;
  const Outcome big = triangulate(scaled(x, 700), scaled(y, 700), fixed);
  EXPECT_EQ(plain.status, DONE);
  EXPECT_EQ(big.status, plain.status);
  EXPECT_EQ(big.rows, plain.rows);
}

// Pool blocks a run gives back stay with its thread for the next run, up
// to a bound, and the rows of a run on reused blocks are those on fresh ones.
TEST(Triangulator, KeptBlocksStayWithinTheirBoundAndChangeNoRow) {
  const triangulation_test::Input big = triangulation_test::makeInput(triangulation_test::kParabola, 200000, 38);
  const triangulation_test::Input small = triangulation_test::makeInput(triangulation_test::kUniform, 5000, 38);
  Outcome fresh;
  std::thread first([&] { fresh = triangulate(small.x, small.y); });
  first.join();

  const Outcome large = triangulate(big.x, big.y);
  EXPECT_EQ(large.status, DONE);
  const size_t kept = triangulation::keptBytesOfThisThread();
  EXPECT_GT(kept, 0u);
  EXPECT_LE(kept, size_t{16} << 20);
  // On the blocks the large run left behind.
  const Outcome again = triangulate(small.x, small.y);
  EXPECT_EQ(again.status, fresh.status);
  EXPECT_EQ(again.rows, fresh.rows);
}

}  // namespace
