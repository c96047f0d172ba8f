#include "flat_ascii_values.h"

#include <cstdint>
#include <memory>

#include "decimal.h"
#include "names.h"

namespace zv_parser {
namespace {

struct Keyword {
  const char* text;
  int kind;
};

// Searched in this order; the first equal text decides.
constexpr Keyword kKeywords[] = {
    {"BOOL", BOOL},     {"VBOOL", VBOOL},     {"INT", INT},       {"VINT", VINT},
    {"LONG", LONG},     {"VLONG", VLONG},     {"DOUBLE", DOUBLE}, {"VDOUBLE", VDOUBLE},
    {"STRING", STRING}, {"VSTRING", VSTRING},
};

template <typename T, typename Convert>
std::vector<T> convertAll(FieldIterator first, FieldIterator last, Convert convert) {
  std::vector<T> values;
  values.reserve(static_cast<size_t>(last - first));
  for (; first != last; ++first) values.push_back(convert(*first));
  return values;
}

unsigned char boolByte(const std::string& text) { return parseInt32(text.c_str()) != 0 ? 1 : 0; }

}  // namespace

int kindOfKeyword(const char* keyword) {
  for (const Keyword& k : kKeywords) {
    if (compareNames(keyword, k.text, false) == 0) return k.kind;
  }
  return -1;
}

bool isSingleValueKind(int kind) {
  return kind == DOUBLE || kind == INT || kind == STRING || kind == BOOL || kind == LONG;
}

IProperty* makeProperty(int kind, const std::string& name, FieldIterator first, FieldIterator last) {
  const char* n = name.c_str();
  const std::string& value = *first;
  const size_t count = static_cast<size_t>(last - first);
  switch (kind) {
    case DOUBLE:
      return newDoubleProperty(n, parseDouble(value.c_str()));
    case INT:
      return newInt32Property(n, parseInt32(value.c_str()));
    case STRING:
      return newStringProperty(n, value.c_str());
    case BOOL:
      return newBoolProperty(n, boolByte(value) != 0);
    case LONG:
      return newInt64Property(n, parseInt64(value.c_str()));
    case VDOUBLE:
      return newDoubleSetProperty(
          n, count, convertAll<double>(first, last, [](const std::string& s) { return parseDouble(s.c_str()); }).data());
    case VINT:
      return newInt32SetProperty(
          n, count, convertAll<int32_t>(first, last, [](const std::string& s) { return parseInt32(s.c_str()); }).data());
    case VLONG:
      return newInt64SetProperty(
          n, count, convertAll<int64_t>(first, last, [](const std::string& s) { return parseInt64(s.c_str()); }).data());
    case VBOOL: {
      const std::vector<unsigned char> bytes = convertAll<unsigned char>(first, last, boolByte);
      return newBoolSetProperty(n, count, reinterpret_cast<const bool*>(bytes.data()));
    }
    case VSTRING:
      return newStringSetProperty(
          n, count, convertAll<const char*>(first, last, [](const std::string& s) { return s.c_str(); }).data());
  }
  return nullptr;
}

}  // namespace zv_parser
