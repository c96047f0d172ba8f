#include "decimal.h"

#include <charconv>
#include <clocale>
#include <cstdlib>
#include <limits>

#include <locale.h>

namespace zv_parser {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

const char* skipDigits(const char* p) {
  while (isDigit(*p)) ++p;
  return p;
}

// The end of the decimal number that starts at `p` (after the sign), or `p`
// when there is none.
const char* scanDecimal(const char* p) {
  const char* q = skipDigits(p);
  bool digits = q != p;
  if (*q == '.') {
    const char* fraction = q + 1;
    q = skipDigits(fraction);
    digits = digits || q != fraction;
  }
  if (!digits) return p;
  if (*q == 'e' || *q == 'E') {
    const char* exponent = q + 1;
    if (*exponent == '+' || *exponent == '-') ++exponent;
    const char* end = skipDigits(exponent);
    if (end != exponent) q = end;
  }
  return q;
}

// For the rare number beyond the range of a double, where the C library
// gives the infinity or zero that such a number rounds to.
double parseOutOfRange(const char* text) {
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return strtod_l(text, nullptr, cLocale);
}

}  // namespace

double parseDouble(const char* text) {
  const char* p = text;
  while (isSpace(*p)) ++p;
  const bool negative = *p == '-';
  if (*p == '+' || *p == '-') ++p;
  const char* end = scanDecimal(p);
  if (end == p) return 0.0;
  double value = 0.0;
  const auto [stop, error] = std::from_chars(p, end, value, std::chars_format::general);
  if (error == std::errc::result_out_of_range) value = parseOutOfRange(p);
  return negative ? -value : value;
}

int64_t parseInt64(const char* text) {
  const char* p = text;
  while (isSpace(*p)) ++p;
  const bool negative = *p == '-';
  if (*p == '+' || *p == '-') ++p;
  // Accumulated as a magnitude, which saturates one past the largest value.
  constexpr uint64_t kLimit = uint64_t{1} << 63;
  uint64_t magnitude = 0;
  // Eighteen digits stay below the limit; only longer numbers need the test.
  for (int digits = 0; digits < 18 && isDigit(*p); ++digits, ++p) magnitude = magnitude * 10 + static_cast<unsigned>(*p - '0');
  for (; isDigit(*p); ++p) {
    const unsigned digit = static_cast<unsigned>(*p - '0');
    magnitude = magnitude > (kLimit - digit) / 10 ? kLimit : magnitude * 10 + digit;
  }
  if (negative) return magnitude >= kLimit ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(magnitude);
  return magnitude >= kLimit ? std::numeric_limits<int64_t>::max() : static_cast<int64_t>(magnitude);
}

int32_t parseInt32(const char* text) {
  const int64_t value = parseInt64(text);
  if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

}  // namespace zv_parser
