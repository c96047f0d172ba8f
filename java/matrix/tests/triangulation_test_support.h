// Helpers shared by the triangulator tests.
#pragma once

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "triangulator.h"

namespace triangulation_test {

struct Row {
  int32_t a, b, c;
  bool operator==(const Row&) const = default;
};

struct Outcome {
  TriangulationStatus status;
  std::vector<Row> rows;
};

// A fixed uniform sequence for the jitter, so that runs repeat.
inline double seededUniform() {
  static std::mt19937 engine(12345);
  return std::uniform_real_distribution<double>(0.0, 1.0)(engine);
}

inline Outcome triangulate(const std::vector<double>& x, const std::vector<double>& y,
                           Triangulator::UniformSource uniform = seededUniform) {
  Triangulator t(static_cast<int32_t>(x.size()), x.empty() ? nullptr : x.data(),
                 y.empty() ? nullptr : y.data(), uniform);
  Outcome out{t.run(), {}};
  std::unique_ptr<int32_t[]> flat(t.triangles());
  for (int32_t i = 0; i < t.rowCount(); ++i) out.rows.push_back({flat[3 * i], flat[3 * i + 1], flat[3 * i + 2]});
  return out;
}

// A hash of the rows in recording order, for tests that fix rows bit for
// bit.
inline uint64_t hashRows(const Outcome& out) {
  uint64_t h = 1469598103934665603u;
  for (const Row& r : out.rows)
    for (int32_t i : {r.a, r.b, r.c}) {
      h ^= static_cast<uint32_t>(i);
      h *= 1099511628211u;
    }
  return h;
}

// Twice the signed area of the triangle; negative when clockwise with x to
// the right and y upward.
inline long double signedArea2(const std::vector<double>& x, const std::vector<double>& y, const Row& r) {
  const long double ax = x[r.a], ay = y[r.a];
  return (static_cast<long double>(x[r.b]) - ax) * (static_cast<long double>(y[r.c]) - ay) -
         (static_cast<long double>(y[r.b]) - ay) * (static_cast<long double>(x[r.c]) - ax);
}

}  // namespace triangulation_test
