// The exact evaluation of the orientation determinant, with sums and products
// carried as expansions: lists of doubles whose exact sum is the value, each
// component smaller than the next and not overlapping it in bits.
#include "triangulator_orientation.h"

#include <cmath>

namespace triangulation {
namespace {

// a + b = sum + *error exactly.
double twoSum(double a, double b, double* error) {
  const double sum = a + b;
  const double b_virtual = sum - a;
  const double a_virtual = sum - b_virtual;
  *error = (a - a_virtual) + (b - b_virtual);
  return sum;
}

// a - b = difference + *error exactly.
double twoDiff(double a, double b, double* error) {
  const double difference = a - b;
  const double b_virtual = a - difference;
  const double a_virtual = difference + b_virtual;
  *error = (a - a_virtual) + (b_virtual - b);
  return difference;
}

// a * b = product + *error exactly, while the error is a normal number.
double twoProduct(double a, double b, double* error) {
  const double product = a * b;
  *error = std::fma(a, b, -product);
  return product;
}

// Adds b to the expansion of `length` components; the result, one component
// longer, is again ordered by magnitude, some components possibly zero.
int growExpansion(double* expansion, int length, double b) {
  double carry = b;
  for (int i = 0; i < length; ++i) carry = twoSum(carry, expansion[i], &expansion[i]);
  expansion[length] = carry;
  return length + 1;
}

}  // namespace

int exactOrientation(double ax, double ay, double bx, double by, double cx, double cy) {
  // Each difference is a head and the tail its rounding lost.
  double acx_tail, bcx_tail, acy_tail, bcy_tail;
  const double acx = twoDiff(ax, cx, &acx_tail);
  const double bcx = twoDiff(bx, cx, &bcx_tail);
  const double acy = twoDiff(ay, cy, &acy_tail);
  const double bcy = twoDiff(by, cy, &bcy_tail);

  // (acx + acx_tail)(bcy + bcy_tail) - (acy + acy_tail)(bcx + bcx_tail),
  // multiplied out into eight exact products of two components each.
  const double factors[8][2] = {
      {acx, bcy},       {acx, bcy_tail},  {acx_tail, bcy},  {acx_tail, bcy_tail},
      {-acy, bcx},      {-acy, bcx_tail}, {-acy_tail, bcx}, {-acy_tail, bcx_tail},
  };
  double expansion[17];
  int length = 0;
  for (const auto& [f, g] : factors) {
    if (f == 0.0 || g == 0.0) continue;
    double error;
    const double product = twoProduct(f, g, &error);
    length = growExpansion(expansion, length, error);
    length = growExpansion(expansion, length, product);
  }
  // The most significant nonzero component carries the sign.
  for (int i = length - 1; i >= 0; --i) {
    if (expansion[i] != 0.0) return sign(expansion[i]);
  }
  return 0;
}

}  // namespace triangulation
