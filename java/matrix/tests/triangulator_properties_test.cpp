// Random point sets checked by what every Delaunay triangulation satisfies.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <utility>

#include "triangulation_test_support.h"

namespace {

using triangulation_test::Outcome;
using triangulation_test::Row;
using triangulation_test::signedArea2;
using triangulation_test::triangulate;

struct Points {
  std::vector<double> x, y;
};

Points uniformPoints(int n, uint64_t seed) {
  std::mt19937_64 engine(seed);
  std::uniform_real_distribution<double> coordinate(-1000.0, 1000.0);
  Points p;
  for (int i = 0; i < n; ++i) {
    p.x.push_back(coordinate(engine));
    p.y.push_back(coordinate(engine));
  }
  return p;
}

long double cross(const Points& p, int o, int a, int b) {
  return (static_cast<long double>(p.x[a]) - p.x[o]) * (static_cast<long double>(p.y[b]) - p.y[o]) -
         (static_cast<long double>(p.y[a]) - p.y[o]) * (static_cast<long double>(p.x[b]) - p.x[o]);
}

// Vertices of the convex hull (monotone chain), counter-clockwise.
std::vector<int> hull(const Points& p) {
  std::vector<int> order(p.x.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
  std::sort(order.begin(), order.end(),
            [&](int a, int b) { return std::pair(p.x[a], p.y[a]) < std::pair(p.x[b], p.y[b]); });
  std::vector<int> h(2 * order.size());
  size_t k = 0;
  for (int i : order) {
    while (k >= 2 && cross(p, h[k - 2], h[k - 1], i) <= 0) --k;
    h[k++] = i;
  }
  for (size_t j = order.size() - 1, lower = k + 1; j-- > 0;) {
    const int i = order[j];
    while (k >= lower && cross(p, h[k - 2], h[k - 1], i) <= 0) --k;
    h[k++] = i;
  }
  h.resize(k - 1);
  return h;
}

long double polygonArea(const Points& p, const std::vector<int>& ring) {
  long double twice = 0;
  for (size_t i = 0; i < ring.size(); ++i) {
    const int a = ring[i], b = ring[(i + 1) % ring.size()];
    twice += static_cast<long double>(p.x[a]) * p.y[b] - static_cast<long double>(p.x[b]) * p.y[a];
  }
  return twice / 2;
}

// Positive when d lies inside the circle through the clockwise a, b, c,
// beyond what rounding of the determinant could explain.
bool strictlyInside(const Points& p, const Row& r, int d) {
  const long double dx = p.x[d], dy = p.y[d];
  long double m[3][3];
  long double magnitude = 0;
  const int32_t v[3] = {r.a, r.b, r.c};
  for (int i = 0; i < 3; ++i) {
    const long double ex = p.x[v[i]] - dx, ey = p.y[v[i]] - dy;
    m[i][0] = ex;
    m[i][1] = ey;
    m[i][2] = ex * ex + ey * ey;
    magnitude += std::fabs(m[i][2]) * (std::fabs(ex) + std::fabs(ey));
  }
  const long double det = m[0][0] * (m[1][1] * m[2][2] - m[2][1] * m[1][2]) -
                          m[1][0] * (m[0][1] * m[2][2] - m[2][1] * m[0][2]) +
                          m[2][0] * (m[0][1] * m[1][2] - m[1][1] * m[0][2]);
  // Clockwise rows turn the usual sign around.
  return -det > magnitude * 1e-15L;
}

// Sites grouped by cell, so each circle is checked against nearby sites only.
class Grid {
 public:
  explicit Grid(const Points& p) {
    cells_ = std::max(1, static_cast<int>(std::sqrt(p.x.size() / 2.0)));
    const auto [xlo, xhi] = std::minmax_element(p.x.begin(), p.x.end());
    const auto [ylo, yhi] = std::minmax_element(p.y.begin(), p.y.end());
    x0_ = *xlo;
    y0_ = *ylo;
    cw_ = (*xhi - *xlo) / cells_;
    ch_ = (*yhi - *ylo) / cells_;
    bins_.resize(static_cast<size_t>(cells_) * cells_);
    for (size_t i = 0; i < p.x.size(); ++i) bins_[cell(col(p.x[i]), row(p.y[i]))].push_back(static_cast<int>(i));
  }

  template <typename Visit>
  void near(double cx, double cy, double radius, Visit visit) const {
    for (int r = row(cy - radius); r <= row(cy + radius); ++r)
      for (int c = col(cx - radius); c <= col(cx + radius); ++c)
        for (int i : bins_[cell(c, r)]) visit(i);
  }

 private:
  int clamp(double v) const { return std::clamp(static_cast<int>(v), 0, cells_ - 1); }
  int col(double x) const { return clamp((x - x0_) / cw_); }
  int row(double y) const { return clamp((y - y0_) / ch_); }
  size_t cell(int c, int r) const { return static_cast<size_t>(r) * cells_ + c; }

  int cells_;
  double x0_, y0_, cw_, ch_;
  std::vector<std::vector<int>> bins_;
};

class RandomSets : public testing::TestWithParam<int> {};

TEST_P(RandomSets, AreDelaunayTriangulations) {
  const int n = GetParam();
  const Points p = uniformPoints(n, 0x5eed + n);
  const Outcome out = triangulate(p.x, p.y);
  ASSERT_EQ(out.status, DONE);

  const std::vector<int> h = hull(p);
  ASSERT_EQ(out.rows.size(), static_cast<size_t>(2 * n - 2 - static_cast<int>(h.size())));

  // Clockwise rows whose areas add up to the hull's: they tile it.
  long double area = 0;
  std::map<std::pair<int, int>, int> edge_uses;
  for (const Row& r : out.rows) {
    const long double a2 = signedArea2(p.x, p.y, r);
    ASSERT_LT(a2, 0) << r.a << " " << r.b << " " << r.c;
    area -= a2 / 2;
    for (const auto& [u, v] : {std::pair{r.a, r.b}, std::pair{r.b, r.c}, std::pair{r.c, r.a}})
      ++edge_uses[std::minmax(u, v)];
  }
  const long double hull_area = polygonArea(p, h);
  EXPECT_NEAR(static_cast<double>(area), static_cast<double>(hull_area), 1e-9 * static_cast<double>(hull_area));
  for (const auto& [edge, uses] : edge_uses) ASSERT_LE(uses, 2) << edge.first << " " << edge.second;

  const Grid grid(p);
  for (const Row& r : out.rows) {
    // Circumcentre of the row, for the neighbourhood to search.
    const double ax = p.x[r.a], ay = p.y[r.a];
    const double bx = p.x[r.b] - ax, by = p.y[r.b] - ay, cx = p.x[r.c] - ax, cy = p.y[r.c] - ay;
    const double d = 2 * (bx * cy - by * cx);
    const double ux = (cy * (bx * bx + by * by) - by * (cx * cx + cy * cy)) / d;
    const double uy = (bx * (cx * cx + cy * cy) - cx * (bx * bx + by * by)) / d;
    const double radius = std::hypot(ux, uy) * (1 + 1e-9);
    grid.near(ax + ux, ay + uy, radius, [&](int i) {
      if (i == r.a || i == r.b || i == r.c) return;
      ASSERT_FALSE(strictlyInside(p, r, i)) << "site " << i << " in row " << r.a << " " << r.b << " " << r.c;
    });
  }
}

TEST_P(RandomSets, RepeatExactly) {
  const int n = GetParam();
  const Points p = uniformPoints(n, 0xface + n);
  const Outcome first = triangulate(p.x, p.y);
  const Outcome second = triangulate(p.x, p.y);
  EXPECT_EQ(first.status, second.status);
  EXPECT_EQ(first.rows, second.rows);
}

INSTANTIATE_TEST_SUITE_P(Triangulator, RandomSets, testing::Values(1000, 100000));

}  // namespace
