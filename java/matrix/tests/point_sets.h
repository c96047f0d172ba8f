// Point sets for the triangulator's tests and benchmark: uniform points and
// sets that put many sites on the convex hull or on common circles and lines.
// The same doubles on every platform: built from raw 64-bit draws, not from a
// distribution.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace triangulation_test {

enum Shape { kUniform, kRing, kParabola, kEllipse, kCircle, kRegularPolygon, kLattice, kFewRows };

struct Input {
  std::vector<double> x, y;
};

// The same doubles on every platform: raw 64-bit draws, not a distribution.
inline double unit(std::mt19937_64& engine) { return static_cast<double>(engine() >> 11) * 0x1p-53; }

inline Input makeInput(Shape shape, int n, uint64_t seed) {
  std::mt19937_64 engine(seed);
  Input in;
  for (int i = 0; i < n; ++i) {
    const double angle = 6.283185307179586 * unit(engine);
    double x = 0.0;
    double y = 0.0;
    switch (shape) {
      case kUniform:
        x = unit(engine);
        y = unit(engine);
        break;
      case kRing: {
        const double r = i % 5 == 0 ? 1.0 : std::sqrt(unit(engine));
        x = r * std::cos(angle);
        y = r * std::sin(angle);
        break;
      }
      case kParabola:
        x = 2.0 * unit(engine) - 1.0;
        y = x * x;
        break;
      case kEllipse:
        x = 2.0 * std::cos(angle);
        y = std::sin(angle);
        break;
      case kCircle:
        x = std::cos(angle);
        y = std::sin(angle);
        break;
      case kRegularPolygon: {
        const double corner = (i % 64) * 0.09817477042468103;
        x = i < 64 ? std::cos(corner) : 0.5 * unit(engine);
        y = i < 64 ? std::sin(corner) : 0.5 * unit(engine);
        break;
      }
      case kLattice:
        x = i % 40;
        y = i / 40;
        break;
      case kFewRows:
        x = unit(engine) * 1e6;
        y = std::floor(unit(engine) * 10);
        break;
    }
    in.x.push_back(x);
    in.y.push_back(y);
  }
  return in;
}

}  // namespace triangulation_test
