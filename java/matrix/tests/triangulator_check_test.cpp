// The check that stands between the sweep and a report of DONE: the exact
// orientation it relies on, the boundaries it accepts and refuses, and
// inputs whose nearly coincident sites made the sweep record rows that
// overlap or leave holes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "point_sets.h"
#include "triangulation_test_support.h"
#include "triangulator_check.h"
#include "triangulator_orientation.h"

namespace {

using triangulation::closesConvexHull;
using triangulation::orientation;
using triangulation::Side;
using triangulation::Site;
using triangulation_test::hashRows;
using triangulation_test::Outcome;
using triangulation_test::Row;
using triangulation_test::signedArea2;
using triangulation_test::triangulate;
using triangulation_test::unit;

// Coordinates that are integer multiples of 2^-60 below 2^3, so that the
// determinant is an exact 128-bit integer multiple of 2^-120.
int exactOrientation(int64_t ax, int64_t ay, int64_t bx, int64_t by, int64_t cx, int64_t cy) {
  const __int128 det = static_cast<__int128>(ax - cx) * (by - cy) - static_cast<__int128>(ay - cy) * (bx - cx);
  return (det > 0) - (det < 0);
}

TEST(Orientation, IsExactForPointsNearlyOnALine) {
  std::mt19937_64 engine(0x0e1e);
  int disagreements_of_rounded_det = 0;
  for (int trial = 0; trial < 200000; ++trial) {
    // Three points on a line through two random points, each moved by a
    // few units in the last place.
    const int64_t scale = int64_t{1} << 60;
    const int64_t px = static_cast<int64_t>(engine() % (4 * static_cast<uint64_t>(scale)));
    const int64_t py = static_cast<int64_t>(engine() % (4 * static_cast<uint64_t>(scale)));
    const int64_t qx = static_cast<int64_t>(engine() % (4 * static_cast<uint64_t>(scale)));
    const int64_t qy = static_cast<int64_t>(engine() % (4 * static_cast<uint64_t>(scale)));
    int64_t x[3], y[3];
    for (int i = 0; i < 3; ++i) {
      const double t = static_cast<double>(engine() >> 11) * 0x1p-53;
      // Whole numbers below 2^62 that a double holds exactly: 53 bits, the
      // last ones cleared.
      const auto snap = [&](double v) {
        const int64_t whole = static_cast<int64_t>(v);
        const int64_t step = int64_t{1} << 10;
        return (whole / step + static_cast<int64_t>(engine() % 5) - 2) * step;
      };
      x[i] = snap(static_cast<double>(px) + t * static_cast<double>(qx - px));
      y[i] = snap(static_cast<double>(py) + t * static_cast<double>(qy - py));
    }
    double d[6];
    for (int i = 0; i < 3; ++i) {
      d[2 * i] = std::ldexp(static_cast<double>(x[i]), -60);
      d[2 * i + 1] = std::ldexp(static_cast<double>(y[i]), -60);
      ASSERT_EQ(static_cast<int64_t>(std::ldexp(d[2 * i], 60)), x[i]);
      ASSERT_EQ(static_cast<int64_t>(std::ldexp(d[2 * i + 1], 60)), y[i]);
    }
    const int expected = exactOrientation(x[0], y[0], x[1], y[1], x[2], y[2]);
    ASSERT_EQ(orientation(d[0], d[1], d[2], d[3], d[4], d[5]), expected) << trial;
    const double rounded = (d[0] - d[4]) * (d[3] - d[5]) - (d[1] - d[5]) * (d[2] - d[4]);
    if ((rounded > 0) - (rounded < 0) != expected) ++disagreements_of_rounded_det;
  }
  // The inputs are hard ones: a plain rounded determinant gets many wrong.
  EXPECT_GT(disagreements_of_rounded_det, 1000);
}

TEST(Orientation, SignsOfPlainCases) {
  EXPECT_EQ(orientation(0, 0, 1, 0, 0, 1), 1);
  EXPECT_EQ(orientation(0, 0, 0, 1, 1, 0), -1);
  EXPECT_EQ(orientation(0, 0, 1, 1, 2, 2), 0);
  EXPECT_EQ(orientation(5, 0, 5, 7, 5, -3), 0);  // one vertical line
  EXPECT_EQ(orientation(0, 2, 7, 2, -1, 2), 0);  // one horizontal line
  // Differences of 2^-1074 whose products underflow, and huge ones.
  const double tiny = 0x1p-1074;
  EXPECT_EQ(orientation(0, 0, tiny, 0, 0, tiny), 1);
  EXPECT_EQ(orientation(0, 0, 0x1p500, 0, 0, -0x1p500), -1);
  // Near coincident: a sliver between copies of a point 1e-11 apart.
  EXPECT_EQ(orientation(1000, 1000, 1000 + 9.3e-12, 1000, 1000.0494519691052, 1000.1048051040812), 1);
}

struct BoundaryCase {
  std::string name;
  std::vector<double> x, y;
  std::vector<Side> boundary;
  int64_t rows;
  bool closes;
};

void PrintTo(const BoundaryCase& c, std::ostream* os) { *os << c.name; }

class Boundary : public testing::TestWithParam<BoundaryCase> {};

TEST_P(Boundary, ClosesTheConvexHullOnlyWhenItRunsOnceClockwiseAroundIt) {
  const BoundaryCase& c = GetParam();
  std::vector<Site> sites;
  for (size_t i = 0; i < c.x.size(); ++i) sites.push_back(Site{c.x[i], c.y[i], {static_cast<int32_t>(i)}});
  EXPECT_EQ(closesConvexHull(sites.data(), static_cast<int32_t>(sites.size()), c.boundary, c.rows), c.closes);
}

// A square (side 2) with corners 0 1 2 3 counter-clockwise from the origin,
// the midpoint 4 of its lower side and its centre 5.
const std::vector<double> kSquareX{0, 2, 2, 0, 1, 1}, kSquareY{0, 0, 2, 2, 0, 1};
// Three sites so nearly on one line that a rounded determinant calls them
// collinear; exactly, 0 -> 2 -> 1 turns clockwise.
const std::vector<double> kThinX{0.94595658835623819, 0.57063578160189343, 0.52754657925197157};
const std::vector<double> kThinY{0.38378697650687144, 0.27119073448056802, 0.25826397377559146};
// The corners of a regular pentagon, counter-clockwise.
const std::vector<double> kPentagonX{1, 0.30901699437494745, -0.80901699437494734, -0.80901699437494756,
                                     0.30901699437494723};
const std::vector<double> kPentagonY{0, 0.95105651629515353, 0.58778525229247325, -0.58778525229247303,
                                     -0.95105651629515364};

INSTANTIATE_TEST_SUITE_P(
    Triangulator, Boundary,
    testing::Values(
        BoundaryCase{"two_sites_no_row", {0, 1}, {0, 0}, {}, 0, true},
        BoundaryCase{"three_sites_no_row", {0, 1, 0}, {0, 0, 1}, {}, 0, false},
        BoundaryCase{"one_row", {0, 2, 1}, {0, 0, 1}, {{2, 1}, {1, 0}, {0, 2}}, 1, true},
        BoundaryCase{"one_row_counter_clockwise", {0, 2, 1}, {0, 0, 1}, {{0, 1}, {1, 2}, {2, 0}}, 1, false},
        BoundaryCase{"thin_row", kThinX, kThinY, {{0, 2}, {2, 1}, {1, 0}}, 1, true},
        BoundaryCase{"thin_row_counter_clockwise", kThinX, kThinY, {{0, 1}, {1, 2}, {2, 0}}, 1, false},
        // Straight on through the site on the lower side.
        BoundaryCase{"site_on_a_side", kSquareX, kSquareY, {{0, 3}, {3, 2}, {2, 1}, {1, 4}, {4, 0}}, 5, true},
        // The same boundary with a row short: some site is no corner.
        BoundaryCase{"a_site_left_out", kSquareX, kSquareY, {{0, 3}, {3, 2}, {2, 1}, {1, 4}, {4, 0}}, 4, false},
        // Around the square past its centre: a hole where a row is missing.
        BoundaryCase{"bends_inward", kSquareX, kSquareY, {{0, 3}, {3, 2}, {2, 1}, {1, 5}, {5, 0}}, 4, false},
        // Back over the lower side's midpoint.
        BoundaryCase{"turns_back", kSquareX, kSquareY, {{0, 3}, {3, 2}, {2, 4}, {4, 1}, {1, 0}}, 5, false},
        // A pentagram turns clockwise all along but winds twice.
        BoundaryCase{"winds_twice", kPentagonX, kPentagonY, {{0, 3}, {3, 1}, {1, 4}, {4, 2}, {2, 0}}, 3, false},
        BoundaryCase{"two_loops",
                     {0, 2, 1, 10, 12, 11},
                     {0, 0, 1, 0, 0, 1},
                     {{2, 1}, {1, 0}, {0, 2}, {5, 4}, {4, 3}, {3, 5}},
                     4,
                     false},
        // A side in both directions cancels out, as rows on both sides of it.
        BoundaryCase{"side_both_ways",
                     {0, 2, 1, 1},
                     {0, 0, 2, 1},
                     {{0, 2}, {0, 3}, {2, 1}, {3, 0}, {1, 0}},
                     3,
                     true},
        BoundaryCase{"side_twice", {0, 2, 1}, {0, 0, 1}, {{2, 1}, {1, 0}, {0, 2}, {2, 1}}, 1, false},
        BoundaryCase{"side_there_and_back", {0, 2, 1}, {0, 0, 1}, {{0, 1}, {1, 0}}, 1, false}),
    [](const testing::TestParamInfo<BoundaryCase>& info) { return info.param.name; });

// Points with copies of every tenth, which the jitter turns into pairs about
// 1e-11 apart, swept with a jitter that repeats.
std::mt19937_64 jitter_engine;
double jitterDraw() { return unit(jitter_engine); }

struct Points {
  std::vector<double> x, y;
};

Points squareWithRepeats(uint64_t seed) {
  std::mt19937_64 engine(seed);
  Points p;
  for (int i = 0; i < 1000; ++i) {
    if (i % 10 == 9) {
      p.x.push_back(p.x.back());
      p.y.push_back(p.y.back());
    } else {
      p.x.push_back(1000 + unit(engine));
      p.y.push_back(1000 + unit(engine));
    }
  }
  return p;
}

// Sites nearly coincident: the sweep finishes without skipping a test, but
// its rows overlap or leave holes. The status says so; the rows are those
// the sweep recorded.
TEST(Triangulator, RowsThatDoNotTileTheHullAreDegenerate) {
  // Two of five points 9.3e-12 apart: two rows cover 0.0106 of the hull's
  // 0.0173.
  const Outcome five = triangulate({1000, 1000.0000000000093, 1000.0494519691052, 999.83564581744133, 1000.0196468379129},
                                   {1000, 1000, 1000.1048051040812, 999.92340966740858, 999.91742206615902});
  EXPECT_EQ(five.status, DEGENERATE);
  EXPECT_EQ(five.rows, (std::vector<Row>{{3, 0, 4}, {2, 4, 1}}));

  // A thousand points with every tenth repeated: rows cover 1.138 (seed 12),
  // 1.136 (20) and 1.300 (30) of hulls of about 0.98.
  struct Repeats {
    uint64_t seed;
    size_t rows;
    uint64_t hash;
  };
  for (const Repeats& c : {Repeats{12, 1974, 0x2455e9bda4cd8ce2u}, Repeats{20, 1971, 0x6dff57ff93cf957eu},
                           Repeats{30, 1969, 0xf99a36bdec3443c4u}}) {
    SCOPED_TRACE(c.seed);
    const Points p = squareWithRepeats(c.seed);
    jitter_engine.seed(c.seed);
    const Outcome out = triangulate(p.x, p.y, jitterDraw);
    EXPECT_EQ(out.status, DEGENERATE);
    EXPECT_EQ(out.rows.size(), c.rows);
    EXPECT_EQ(hashRows(out), c.hash);
  }
}

long double hullArea(const std::vector<double>& x, const std::vector<double>& y) {
  std::vector<int> order(x.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
  std::sort(order.begin(), order.end(), [&](int a, int b) { return std::pair(x[a], y[a]) < std::pair(x[b], y[b]); });
  const auto cross = [&](int o, int a, int b) {
    return (static_cast<long double>(x[a]) - x[o]) * (static_cast<long double>(y[b]) - y[o]) -
           (static_cast<long double>(y[a]) - y[o]) * (static_cast<long double>(x[b]) - x[o]);
  };
  std::vector<int> h(2 * order.size());
  size_t k = 0;
  for (int i : order) {
    while (k >= 2 && cross(h[k - 2], h[k - 1], i) <= 0) --k;
    h[k++] = i;
  }
  for (size_t j = order.size() - 1, lower = k + 1; j-- > 0;) {
    const int i = order[j];
    while (k >= lower && cross(h[k - 2], h[k - 1], i) <= 0) --k;
    h[k++] = i;
  }
  h.resize(k - 1);
  long double twice = 0;
  for (size_t i = 0; i < h.size(); ++i) {
    const int a = h[i], b = h[(i + 1) % h.size()];
    twice += static_cast<long double>(x[a]) * y[b] - static_cast<long double>(x[b]) * y[a];
  }
  return twice / 2;
}

// Whatever the sweep makes of nearly coincident sites, DONE comes only with
// rows that cover the hull once: their areas add up to the hull's, and no
// edge serves more than two rows.
TEST(Triangulator, DoneOnlyWithRowsThatTileTheHull) {
  int done = 0;
  int degenerate = 0;
  std::mt19937_64 engine(0xd0e);
  for (int trial = 0; trial < 1200; ++trial) {
    Points p;
    if (trial % 3 == 0) {
      p = squareWithRepeats(1000 + trial);
      jitter_engine.seed(trial);
    } else {
      // Five points, two of them 9.3e-12 apart in some direction.
      const double angle = 6.283185307179586 * unit(engine);
      p.x = {1000, 1000 + 9.3e-12 * std::cos(angle)};
      p.y = {1000, 1000 + 9.3e-12 * std::sin(angle)};
      if (trial % 3 == 1) p.y[1] = 1000;
      for (int i = 0; i < 3; ++i) {
        p.x.push_back(1000 + (unit(engine) - 0.5) * 0.4);
        p.y.push_back(1000 + (unit(engine) - 0.5) * 0.4);
      }
    }
    const Outcome out = triangulate(p.x, p.y, jitterDraw);
    if (out.status == DEGENERATE) ++degenerate;
    if (out.status != DONE) continue;
    ++done;
    long double covered = 0;
    std::map<std::pair<int, int>, int> uses;
    for (const Row& r : out.rows) {
      covered += std::fabs(signedArea2(p.x, p.y, r)) / 2;
      for (const auto& [u, v] : {std::pair{r.a, r.b}, std::pair{r.b, r.c}, std::pair{r.c, r.a}})
        ++uses[std::minmax(u, v)];
    }
    const long double hull = hullArea(p.x, p.y);
    ASSERT_NEAR(static_cast<double>(covered), static_cast<double>(hull), 1e-9 * static_cast<double>(hull)) << trial;
    for (const auto& [edge, count] : uses) ASSERT_LE(count, 2) << trial;
  }
  // Most such inputs still triangulate; a fifth of the five-point ones skip
  // a test in the sweep.
  EXPECT_GT(done, 600);
  EXPECT_GT(degenerate, 0);
}

}  // namespace
