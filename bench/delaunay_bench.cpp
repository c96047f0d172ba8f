// Delaunay triangulation: the sweep against CGAL's Delaunay_triangulation_2
// (exact predicates, inexact constructions) on the same points, when CGAL is
// present. Both go from coordinate arrays to rows of three input indices.
// The point sets: uniform in the unit square; a disk with every fifth point on
// its circle; points on a parabola; points on an ellipse. The last three put
// many sites on the convex hull, where the beach line grows long and many
// circle events lie above the highest site.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "point_sets.h"
#include "triangulator.h"
#include "triangulator_check.h"
#include "triangulator_orientation.h"

#ifdef ZV_BENCH_WITH_CGAL
#include <CGAL/Delaunay_triangulation_2.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Triangulation_vertex_base_with_info_2.h>
#endif

namespace {

using triangulation_test::Input;
using triangulation_test::Shape;
using triangulation_test::kEllipse;
using triangulation_test::kParabola;
using triangulation_test::kRing;
using triangulation_test::kUniform;

const Input& points(Shape shape, int64_t n) {
  static std::vector<std::pair<std::pair<Shape, int64_t>, std::unique_ptr<Input>>> made;
  for (const auto& [key, points] : made)
    if (key == std::pair(shape, n)) return *points;
  made.emplace_back(std::pair(shape, n),
                    std::make_unique<Input>(triangulation_test::makeInput(shape, static_cast<int>(n), 20261217)));
  return *made.back().second;
}

// Random points are never coincident, so the jitter never draws.
double noDraw() { return 0.5; }

template <Shape shape>
void BM_Sweep(benchmark::State& state) {
  const Input& p = points(shape, state.range(0));
  int64_t rows = 0;
  for (auto _ : state) {
    Triangulator t(static_cast<int32_t>(p.x.size()), p.x.data(), p.y.data(), noDraw);
    t.run();
    std::unique_ptr<int32_t[]> out(t.triangles());
    benchmark::DoNotOptimize(out.get());
    rows = t.rowCount();
  }
  state.counters["triangles"] = static_cast<double>(rows);
}
// The same sweep on a thread of its own each time, which has kept no pool
// blocks from an earlier run: every record it takes is fresh memory, as in a
// process that triangulates once.
template <Shape shape>
void BM_SweepFreshThread(benchmark::State& state) {
  const Input& p = points(shape, state.range(0));
  int64_t rows = 0;
  for (auto _ : state) {
    std::thread run([&p, &rows] {
      Triangulator t(static_cast<int32_t>(p.x.size()), p.x.data(), p.y.data(), noDraw);
      t.run();
      std::unique_ptr<int32_t[]> out(t.triangles());
      benchmark::DoNotOptimize(out.get());
      rows = t.rowCount();
    });
    run.join();
  }
  state.counters["triangles"] = static_cast<double>(rows);
}

// The check that run() makes of the rows before it reports DONE, alone, on
// the rows of the same points: every row's orientation, and whether the
// sides no two rows share close the convex hull. Inside the sweep the same
// work costs less: each row's sites are at hand when it is recorded. (The
// pairing of shared sides rides on the sweep's own edge records.)
template <Shape shape>
void BM_RowCheck(benchmark::State& state) {
  const Input& p = points(shape, state.range(0));
  const auto n = static_cast<int32_t>(p.x.size());
  Triangulator t(n, p.x.data(), p.y.data(), noDraw);
  t.run();
  std::unique_ptr<int32_t[]> rows(t.triangles());
  // The sites in the sweep's order, and the rows as positions in it, as the
  // sweep records them.
  std::vector<triangulation::Site> sites;
  for (int32_t i = 0; i < n; ++i) sites.push_back(triangulation::Site{p.x[i], p.y[i], {i}});
  std::sort(sites.begin(), sites.end(), [](const auto& a, const auto& b) { return a.y < b.y || (a.y == b.y && a.x < b.x); });
  std::vector<int32_t> position(static_cast<size_t>(n));
  for (int32_t k = 0; k < n; ++k) position[static_cast<size_t>(sites[static_cast<size_t>(k)].index)] = k;
  const int64_t count = t.rowCount();
  std::map<std::pair<int32_t, int32_t>, int> sides;
  for (int64_t i = 0; i < 3 * count; ++i) rows[i] = position[static_cast<size_t>(rows[i])];
  for (int64_t r = 0; r < count; ++r)
    for (int k = 0; k < 3; ++k) {
      const int32_t from = rows[3 * r + k], to = rows[3 * r + (k + 1) % 3];
      if (sides.erase({to, from}) == 0) ++sides[{from, to}];
    }
  std::vector<triangulation::Side> boundary;
  for (const auto& [side, uses] : sides) boundary.push_back({side.first, side.second});

  bool tiles = false;
  for (auto _ : state) {
    tiles = true;
    for (int64_t r = 0; r < count; ++r) {
      const auto& a = sites[static_cast<size_t>(rows[3 * r])];
      const auto& b = sites[static_cast<size_t>(rows[3 * r + 1])];
      const auto& c = sites[static_cast<size_t>(rows[3 * r + 2])];
      tiles &= triangulation::orientation(a.x, a.y, b.x, b.y, c.x, c.y) < 0;
    }
    tiles &= triangulation::closesConvexHull(sites.data(), n, boundary, count);
    benchmark::DoNotOptimize(tiles);
  }
  if (!tiles) state.SkipWithError("the rows do not triangulate the points");
}

// Each shape's sweep is followed by CGAL on the same points, so that the two
// are timed close together on a shared machine.
#define ZV_SHAPE_BENCHMARKS(shape, ...)                                                \
  BENCHMARK(BM_Sweep<shape>)->Args({__VA_ARGS__})->Unit(benchmark::kMillisecond); \
  ZV_CGAL_BENCHMARK(shape, __VA_ARGS__)

#ifdef ZV_BENCH_WITH_CGAL
using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using VertexBase = CGAL::Triangulation_vertex_base_with_info_2<int32_t, Kernel>;
using Tds = CGAL::Triangulation_data_structure_2<VertexBase>;
using Delaunay = CGAL::Delaunay_triangulation_2<Kernel, Tds>;

template <Shape shape>
void BM_Cgal(benchmark::State& state) {
  const Input& p = points(shape, state.range(0));
  int64_t rows = 0;
  for (auto _ : state) {
    std::vector<std::pair<Kernel::Point_2, int32_t>> input;
    input.reserve(p.x.size());
    for (size_t i = 0; i < p.x.size(); ++i) input.emplace_back(Kernel::Point_2(p.x[i], p.y[i]), static_cast<int32_t>(i));
    Delaunay dt;
    dt.insert(input.begin(), input.end());
    std::unique_ptr<int32_t[]> out(new int32_t[3 * dt.number_of_faces()]);
    int64_t k = 0;
    for (auto f = dt.finite_faces_begin(); f != dt.finite_faces_end(); ++f) {
      out[k++] = f->vertex(0)->info();
      out[k++] = f->vertex(1)->info();
      out[k++] = f->vertex(2)->info();
    }
    benchmark::DoNotOptimize(out.get());
    rows = k / 3;
  }
  state.counters["triangles"] = static_cast<double>(rows);
}
#define ZV_CGAL_BENCHMARK(shape, ...) BENCHMARK(BM_Cgal<shape>)->Args({__VA_ARGS__})->Unit(benchmark::kMillisecond);
#else
#define ZV_CGAL_BENCHMARK(shape, ...)
#endif

ZV_SHAPE_BENCHMARKS(kUniform, 100'000)
ZV_SHAPE_BENCHMARKS(kUniform, 1'000'000)
BENCHMARK(BM_RowCheck<kUniform>)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
ZV_SHAPE_BENCHMARKS(kRing, 1'000'000)
ZV_SHAPE_BENCHMARKS(kParabola, 30'000)
BENCHMARK(BM_SweepFreshThread<kParabola>)->Arg(30'000)->Unit(benchmark::kMillisecond)->UseRealTime();
ZV_SHAPE_BENCHMARKS(kParabola, 100'000)
ZV_SHAPE_BENCHMARKS(kEllipse, 30'000)
ZV_SHAPE_BENCHMARKS(kEllipse, 100'000)
BENCHMARK(BM_SweepFreshThread<kEllipse>)->Arg(100'000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
