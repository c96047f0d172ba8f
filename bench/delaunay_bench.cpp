// Delaunay triangulation of uniformly random points: the sweep against CGAL's
// Delaunay_triangulation_2 (exact predicates, inexact constructions) on the
// same points, when CGAL is present. Both go from coordinate arrays to rows
// of three input indices.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "triangulator.h"

#ifdef ZV_BENCH_WITH_CGAL
#include <CGAL/Delaunay_triangulation_2.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Triangulation_vertex_base_with_info_2.h>
#endif

namespace {

struct Points {
  std::vector<double> x, y;
};

const Points& uniformPoints(int64_t n) {
  static std::vector<std::pair<int64_t, std::unique_ptr<Points>>> made;
  for (const auto& [size, points] : made)
    if (size == n) return *points;
  auto p = std::make_unique<Points>();
  std::mt19937_64 engine(20261217);
  std::uniform_real_distribution<double> coordinate(0.0, 1.0);
  for (int64_t i = 0; i < n; ++i) {
    p->x.push_back(coordinate(engine));
    p->y.push_back(coordinate(engine));
  }
  made.emplace_back(n, std::move(p));
  return *made.back().second;
}

// Random points are never coincident, so the jitter never draws.
double noDraw() { return 0.5; }

void BM_Sweep(benchmark::State& state) {
  const Points& p = uniformPoints(state.range(0));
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
BENCHMARK(BM_Sweep)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

#ifdef ZV_BENCH_WITH_CGAL
using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using VertexBase = CGAL::Triangulation_vertex_base_with_info_2<int32_t, Kernel>;
using Tds = CGAL::Triangulation_data_structure_2<VertexBase>;
using Delaunay = CGAL::Delaunay_triangulation_2<Kernel, Tds>;

void BM_Cgal(benchmark::State& state) {
  const Points& p = uniformPoints(state.range(0));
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
BENCHMARK(BM_Cgal)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
