#include "number_format.h"

#include <charconv>
#include <cmath>
#include <locale>

namespace zv_parser {
namespace {

bool plainIntegers(std::ios_base::fmtflags flags) {
  const auto base = flags & std::ios_base::basefield;
  return (base == std::ios_base::dec || base == std::ios_base::fmtflags{}) &&
         (flags & std::ios_base::showpos) == std::ios_base::fmtflags{};
}

bool plainDoubles(std::ios_base::fmtflags flags) {
  const auto field = flags & std::ios_base::floatfield;
  const auto extras = std::ios_base::showpos | std::ios_base::showpoint | std::ios_base::uppercase;
  return field != (std::ios_base::fixed | std::ios_base::scientific) && (flags & extras) == std::ios_base::fmtflags{};
}

}  // namespace

NumberFormat::NumberFormat(const std::ios_base& stream)
    : flags_(stream.flags()),
      // Streams treat a negative precision as the default one.
      precision_(stream.precision() < 0 ? 6 : stream.precision()),
      plainIntegers_(plainIntegers(flags_)),
      plainDoubles_(plainDoubles(flags_)) {}

template <typename T>
std::string_view NumberFormat::formatThroughStream(T value) {
  if (!fallback_) {
    fallback_ = std::make_unique<std::ostringstream>();
    fallback_->imbue(std::locale::classic());
    fallback_->flags(flags_);
    fallback_->precision(precision_);
  }
  fallback_->str(std::string());
  *fallback_ << value;
  return fallback_->view();
}

bool NumberFormat::formatRoundedGeneral(double value, std::string_view& text) {
  // %g takes a precision of 0 as 1.
  const int precision = precision_ == 0 ? 1 : static_cast<int>(precision_);
  const double magnitude = std::fabs(value);
  if (precision > 9 || !(magnitude >= 1e-5 && magnitude < 1e15)) return false;
  static constexpr double kPowers[] = {1e-5, 1e-4, 1e-3, 1e-2, 1e-1, 1e0, 1e1, 1e2, 1e3, 1e4, 1e5,
                                       1e6,  1e7,  1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  static constexpr uint64_t kTens[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000};
  // The decimal exponent of the leading digit.
  int exponent = -5;
  while (kPowers[exponent + 6] <= magnitude) ++exponent;
  // The value scaled to `precision` digits before the point; the powers of
  // ten used are exact, so the one rounding of the product is far below the
  // half unit that decides the last digit, unless the value lies at such a
  // half, which the exact path settles.
  const int shift = precision - 1 - exponent;
  const double scaled = shift >= 0 ? magnitude * kPowers[shift + 5] : magnitude / kPowers[-shift + 5];
  const double whole = std::floor(scaled);
  const double fraction = scaled - whole;
  if (std::fabs(fraction - 0.5) < 1e-6) return false;
  uint64_t digits = static_cast<uint64_t>(whole) + (fraction > 0.5 ? 1 : 0);
  if (digits == kTens[precision]) {
    // Rounded up to the next power of ten.
    digits = kTens[precision - 1];
    ++exponent;
  } else if (digits < kTens[precision - 1] || digits > kTens[precision]) {
    return false;
  }
  char ascii[12] = {};
  int count = static_cast<int>(std::to_chars(ascii, ascii + sizeof ascii, digits).ptr - ascii);
  // %g drops trailing zeros.
  while (count > 1 && ascii[count - 1] == '0') --count;

  // Fixed notation for exponents from -4 to below the precision, else
  // scientific with at least two exponent digits.
  char* out = text_;
  if (value < 0) *out++ = '-';
  if (exponent >= -4 && exponent < precision) {
    if (exponent >= 0) {
      for (int i = 0; i <= exponent; ++i) *out++ = i < count ? ascii[i] : '0';
      if (count > exponent + 1) {
        *out++ = '.';
        for (int i = exponent + 1; i < count; ++i) *out++ = ascii[i];
      }
    } else {
      *out++ = '0';
      *out++ = '.';
      for (int i = -1; i > exponent; --i) *out++ = '0';
      for (int i = 0; i < count; ++i) *out++ = ascii[i];
    }
  } else {
    *out++ = ascii[0];
    if (count > 1) {
      *out++ = '.';
      for (int i = 1; i < count; ++i) *out++ = ascii[i];
    }
    *out++ = 'e';
    *out++ = exponent < 0 ? '-' : '+';
    const int e = exponent < 0 ? -exponent : exponent;
    *out++ = static_cast<char>('0' + e / 10);
    *out++ = static_cast<char>('0' + e % 10);
  }
  text = {text_, static_cast<size_t>(out - text_)};
  return true;
}

std::string_view NumberFormat::format(double value) {
  if (plainDoubles_) {
    std::string_view text;
    if ((flags_ & std::ios_base::floatfield) == std::ios_base::fmtflags{} && formatRoundedGeneral(value, text)) {
      return text;
    }
    // to_chars follows printf's %g, %f and %e, as stream insertion does.
    const auto field = flags_ & std::ios_base::floatfield;
    const std::chars_format notation = field == std::ios_base::fixed        ? std::chars_format::fixed
                                     : field == std::ios_base::scientific ? std::chars_format::scientific
                                                                          : std::chars_format::general;
    const auto [end, error] = std::to_chars(text_, text_ + sizeof text_, value, notation,
                                            static_cast<int>(precision_ > 400 ? 400 : precision_));
    if (error == std::errc{} && precision_ <= 400) return {text_, static_cast<size_t>(end - text_)};
  }
  return formatThroughStream(value);
}

template <typename T>
std::string_view NumberFormat::formatIntegral(T value) {
  if (plainIntegers_) {
    const auto [end, error] = std::to_chars(text_, text_ + sizeof text_, value);
    return {text_, static_cast<size_t>(end - text_)};
  }
  return formatThroughStream(value);
}

std::string_view NumberFormat::format(int32_t value) { return formatIntegral(value); }

std::string_view NumberFormat::format(int64_t value) { return formatIntegral(value); }

std::string_view NumberFormat::formatBool(bool value) {
  if ((flags_ & std::ios_base::boolalpha) == std::ios_base::fmtflags{}) return format(int64_t{value ? 1 : 0});
  return formatThroughStream(value);
}

}  // namespace zv_parser
