// Numbers as a stream with the given formatting state would insert them, but
// always in the classic locale, so that no process or stream locale can turn
// a decimal point into the comma that separates fields.
#pragma once

#include <cstdint>
#include <ios>
#include <memory>
#include <sstream>
#include <string>

namespace zv_parser {

class NumberFormat {
 public:
  // Takes the flags and precision of `stream`; the stream is not changed.
  explicit NumberFormat(const std::ios_base& stream);

  void appendDouble(std::string& out, double value);
  void appendInteger(std::string& out, int32_t value);
  void appendInteger(std::string& out, int64_t value);
  void appendBool(std::string& out, bool value);

 private:
  // Kept at its own width: other bases show negative values by it.
  template <typename T>
  void appendIntegral(std::string& out, T value);
  template <typename T>
  void appendThroughStream(std::string& out, T value);

  const std::ios_base::fmtflags flags_;
  const std::streamsize precision_;
  const bool plainIntegers_;
  const bool plainDoubles_;
  // Formats what the plain paths do not cover (other bases, signs, words).
  std::unique_ptr<std::ostringstream> fallback_;
};

}  // namespace zv_parser
