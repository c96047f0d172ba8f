#include "number_format.h"

#include <charconv>

namespace zv {
namespace {

template <class Text>
void appendDecimalTo(Text& out, long value) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, static_cast<std::size_t>(result.ptr - buffer));
}

template <class Text>
void appendGeneralTo(Text& out, double value, int digits) {
  char buffer[64];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, digits);
  out.append(buffer, static_cast<std::size_t>(result.ptr - buffer));
}

}  // namespace

void appendDecimal(std::string& out, long value) { appendDecimalTo(out, value); }
void appendDecimal(std::pmr::string& out, long value) { appendDecimalTo(out, value); }
void appendGeneral(std::string& out, double value, int digits) { appendGeneralTo(out, value, digits); }
void appendGeneral(std::pmr::string& out, double value, int digits) { appendGeneralTo(out, value, digits); }

}  // namespace zv
