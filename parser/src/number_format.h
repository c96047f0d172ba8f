// Numbers as a stream with the given formatting state would insert them, but
// always in the classic locale, so that no process or stream locale can turn
// a decimal point into the comma that separates fields.
#pragma once

#include <cstdint>
#include <ios>
#include <memory>
#include <sstream>
#include <string_view>

namespace zv_parser {

class NumberFormat {
 public:
  // Takes the flags and precision of `stream`; the stream is not changed.
  explicit NumberFormat(const std::ios_base& stream);

  // Each text stays valid until the next call.
  std::string_view format(double value);
  std::string_view format(int32_t value);
  std::string_view format(int64_t value);
  std::string_view formatBool(bool value);

 private:
  // Kept at its own width: other bases show negative values by it.
  template <typename T>
  std::string_view formatIntegral(T value);
  template <typename T>
  std::string_view formatThroughStream(T value);
  // The default notation (printf's %g) for the common precisions and
  // magnitudes, rounded through an exact power of ten; false where the
  // slower exact path must decide.
  bool formatRoundedGeneral(double value, std::string_view& text);

  const std::ios_base::fmtflags flags_;
  const std::streamsize precision_;
  const bool plainIntegers_;
  const bool plainDoubles_;
  // Room for any double at the precisions the plain path takes.
  char text_[512];
  // Formats what the plain paths do not cover (other bases, signs, words).
  std::unique_ptr<std::ostringstream> fallback_;
};

}  // namespace zv_parser
