// The matrix library's routines on large inputs: Kendall and Spearman on
// samples with 10% ties, an LU solve beside LAPACKE's dgesv (when
// installed) on the same systems, and 32-bit draws of RndGen beside the
// standard library's MT19937 on the same work.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>
#ifdef ZV_BENCH_LAPACKE
#include <lapacke.h>
#endif

#include "correlation.h"
#include "lu.h"
#include "rndgen.h"
#include "vector.h"

namespace {

using mtr::Full;
using mtr::Vector;

// n values of which about one in ten repeats an earlier one.
std::vector<double> sample(size_t n, uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  std::vector<double> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = (i > 0 && random() % 10 == 0) ? v[random() % i] : uniform(random);
  return v;
}

template <double (*Routine)(const Vector<double>&, const Vector<double>&)>
void correlation(benchmark::State& state) {
  const auto n = static_cast<size_t>(state.range(0));
  const std::vector<double> x = sample(n, 1);
  std::vector<double> y = sample(n, 2);
  // Related samples, so the coefficient is far from zero.
  for (size_t i = 0; i < n; ++i) y[i] = 0.5 * x[i] + 0.5 * y[i];
  const Vector<double> vx(n, x.data());
  const Vector<double> vy(n, y.data());
  for (auto _ : state) benchmark::DoNotOptimize(Routine(vx, vy));
}

void BM_Kendall(benchmark::State& state) { correlation<mtr::corr::kendall>(state); }
void BM_Spearman(benchmark::State& state) { correlation<mtr::corr::spearman>(state); }
BENCHMARK(BM_Kendall)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Spearman)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// A well-conditioned system: random entries with a heavier diagonal.
struct System {
  std::vector<double> a, b;
};

System system(uint32_t n) {
  System s{sample(size_t{n} * n, 3), sample(n, 4)};
  for (uint32_t i = 0; i < n; ++i) s.a[size_t{i} * n + i] += n / 8.0;
  return s;
}

// max |A x - b| relative to max |b|, shown beside each solver's time.
double residual(const System& s, const double* x, uint32_t n) {
  double worst = 0, scale = 0;
  for (uint32_t r = 0; r < n; ++r) {
    double sum = 0;
    for (uint32_t c = 0; c < n; ++c) sum += s.a[size_t{r} * n + c] * x[c];
    worst = std::max(worst, std::fabs(sum - s.b[r]));
    scale = std::max(scale, std::fabs(s.b[r]));
  }
  return worst / scale;
}

// Includes copying the system into the matrices the solve overwrites,
// which is O(n^2) beside the O(n^3) decomposition; the peer copies too.
void BM_LuSolve(benchmark::State& state) {
  const auto n = static_cast<uint32_t>(state.range(0));
  const System s = system(n);
  Full<double> x(n, 1);
  for (auto _ : state) {
    Full<double> matrix(n, n, s.a.data());
    Full<double> rhs(n, 1, s.b.data());
    benchmark::DoNotOptimize(mtr::luSolve(x, matrix, rhs));
    benchmark::DoNotOptimize(x.data());
  }
  state.counters["residual"] = residual(s, x.data(), n);
}
BENCHMARK(BM_LuSolve)->Arg(500)->Arg(2000)->Unit(benchmark::kMillisecond)->MinTime(1.0);

#ifdef ZV_BENCH_LAPACKE
void BM_LapackeDgesv(benchmark::State& state) {
  const auto n = static_cast<lapack_int>(state.range(0));
  const System s = system(n);
  std::vector<double> x;
  std::vector<lapack_int> pivots(n);
  for (auto _ : state) {
    std::vector<double> matrix = s.a;
    x = s.b;
    benchmark::DoNotOptimize(LAPACKE_dgesv(LAPACK_ROW_MAJOR, n, 1, matrix.data(), n, pivots.data(), x.data(), 1));
    benchmark::DoNotOptimize(x.data());
  }
  state.counters["residual"] = residual(s, x.data(), n);
}
BENCHMARK(BM_LapackeDgesv)->Arg(500)->Arg(2000)->Unit(benchmark::kMillisecond)->MinTime(1.0);
#endif

constexpr int kDraws = 4096;

template <typename Draw>
void drawU32(benchmark::State& state, Draw draw) {
  for (auto _ : state) {
    uint32_t sum = 0;
    for (int i = 0; i < kDraws; ++i) sum += draw();
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kDraws);
}

void BM_RndGen_U32(benchmark::State& state) {
  RndGen generator;
  drawU32(state, [&generator] { return generator.nextU32(); });
}

// Through the interface, as a caller holding an mtr::IRndGen draws.
void BM_RndGen_U32_Interface(benchmark::State& state) {
  RndGen concrete;
  mtr::IRndGen* generator = &concrete;
  benchmark::DoNotOptimize(generator);
  drawU32(state, [generator] { return generator->nextU32(); });
}

void BM_StdMt19937_U32(benchmark::State& state) {
  std::mt19937 generator(5489u);
  drawU32(state, [&generator] { return static_cast<uint32_t>(generator()); });
}
BENCHMARK(BM_RndGen_U32);
BENCHMARK(BM_RndGen_U32_Interface);
BENCHMARK(BM_StdMt19937_U32);

}  // namespace
