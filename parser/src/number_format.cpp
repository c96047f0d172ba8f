#include "number_format.h"

#include <charconv>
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
void NumberFormat::appendThroughStream(std::string& out, T value) {
  if (!fallback_) {
    fallback_ = std::make_unique<std::ostringstream>();
    fallback_->imbue(std::locale::classic());
    fallback_->flags(flags_);
    fallback_->precision(precision_);
  }
  fallback_->str(std::string());
  *fallback_ << value;
  out += fallback_->view();
}

void NumberFormat::appendDouble(std::string& out, double value) {
  if (plainDoubles_) {
    // to_chars follows printf's %g, %f and %e, as stream insertion does.
    const auto field = flags_ & std::ios_base::floatfield;
    const std::chars_format format = field == std::ios_base::fixed        ? std::chars_format::fixed
                                     : field == std::ios_base::scientific ? std::chars_format::scientific
                                                                          : std::chars_format::general;
    char buffer[512];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, format,
                                            static_cast<int>(precision_ > 400 ? 400 : precision_));
    if (error == std::errc{} && precision_ <= 400) {
      out.append(buffer, static_cast<std::size_t>(end - buffer));
      return;
    }
  }
  appendThroughStream(out, value);
}

template <typename T>
void NumberFormat::appendIntegral(std::string& out, T value) {
  if (plainIntegers_) {
    char buffer[24];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, static_cast<std::size_t>(end - buffer));
    return;
  }
  appendThroughStream(out, value);
}

void NumberFormat::appendInteger(std::string& out, int32_t value) { appendIntegral(out, value); }

void NumberFormat::appendInteger(std::string& out, int64_t value) { appendIntegral(out, value); }

void NumberFormat::appendBool(std::string& out, bool value) {
  if ((flags_ & std::ios_base::boolalpha) == std::ios_base::fmtflags{}) {
    appendInteger(out, int64_t{value ? 1 : 0});
    return;
  }
  appendThroughStream(out, value);
}

}  // namespace zv_parser
