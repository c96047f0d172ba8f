// The exact evaluation of the orientation determinant, with sums and products
// carried as expansions: lists of doubles whose exact sum is the value, each
// component smaller than the next and not overlapping it in bits.
#include "triangulator_orientation.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace triangulation {
namespace {

// Where the largest component of the differences is brought, so that no
// product of two (below 2^1002) and no sum of them can overflow.
constexpr int kScaledExponent = 500;
// A product at least this large is held exactly with its rounding error: the
// error is a multiple of 2^-1074, the finest step of doubles.
constexpr double kSmallestExactProduct = 0x1p-966;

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

// a * b = product + *error exactly, while the product is at least
// kSmallestExactProduct.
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

// The sign of the sum of an expansion: that of its most significant nonzero
// component.
int leadingSign(const double* expansion, int length) {
  for (int i = length - 1; i >= 0; --i) {
    if (expansion[i] != 0.0) return sign(expansion[i]);
  }
  return 0;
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
  // multiplied out into eight products of two components each.
  double factors[8][2] = {
      {acx, bcy},       {acx, bcy_tail},  {acx_tail, bcy},  {acx_tail, bcy_tail},
      {-acy, bcx},      {-acy, bcx_tail}, {-acy_tail, bcx}, {-acy_tail, bcx_tail},
  };
  // The determinant of the differences scaled by a power of two has their
  // sign. Scaled up until the largest is near 2^500, the components of
  // differences of close points no longer make products below the normal
  // range, where a product's rounding error could not be held exactly.
  int largest = INT_MIN;
  for (const auto& pair : factors) {
    for (const double v : pair) {
      if (v != 0.0) largest = std::max(largest, std::ilogb(v));
    }
  }
  if (largest == INT_MIN) return 0;
  const int shift = std::max(0, kScaledExponent - largest);
  for (auto& pair : factors) {
    for (double& v : pair) v = std::ldexp(v, shift);
  }

  double expansion[18];
  int length = 0;
  // A bound on what the products too small to be exact may have lost.
  double lost = 0.0;
  for (const auto& [f, g] : factors) {
    if (f == 0.0 || g == 0.0) continue;
    double error;
    const double product = twoProduct(f, g, &error);
    if (std::fabs(product) < kSmallestExactProduct) lost += 0x1p-1074;
    length = growExpansion(expansion, length, error);
    length = growExpansion(expansion, length, product);
  }
  if (lost == 0.0) return leadingSign(expansion, length);
  // Components that differ by more than about 2^980: the sign stands only
  // when nothing lost could change it.
  double widened[18];
  std::copy(expansion, expansion + length, widened);
  const int above = leadingSign(widened, growExpansion(widened, length, lost));
  const int below = leadingSign(expansion, growExpansion(expansion, length, -lost));
  return above == below ? above : kUnknownOrientation;
}

}  // namespace triangulation
