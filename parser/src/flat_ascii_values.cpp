#include "flat_ascii_values.h"

#include <cstdint>
#include <memory>

#include "decimal.h"
#include "names.h"
#include "property.h"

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

BoolByte boolByte(const std::string& text) { return parseInt32(text.c_str()) != 0 ? 1 : 0; }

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
  const char* value = first->c_str();
  switch (kind) {
    case DOUBLE: {
      const double v = parseDouble(value);
      return new DoubleProperty(n, &v);
    }
    case INT: {
      const int32_t v = parseInt32(value);
      return new Int32Property(n, &v);
    }
    case STRING:
      return new StringProperty(n, value);
    case BOOL: {
      const BoolByte v = boolByte(*first);
      return new BoolProperty(n, &v);
    }
    case LONG: {
      const int64_t v = parseInt64(value);
      return new Int64Property(n, &v);
    }
    case VDOUBLE:
      return new DoubleSetProperty(n, convertAll<double>(first, last, [](const std::string& s) { return parseDouble(s.c_str()); }));
    case VINT:
      return new Int32SetProperty(n, convertAll<int32_t>(first, last, [](const std::string& s) { return parseInt32(s.c_str()); }));
    case VLONG:
      return new Int64SetProperty(n, convertAll<int64_t>(first, last, [](const std::string& s) { return parseInt64(s.c_str()); }));
    case VBOOL:
      return new BoolSetProperty(n, convertAll<BoolByte>(first, last, boolByte));
    case VSTRING: {
      const std::vector<const char*> texts =
          convertAll<const char*>(first, last, [](const std::string& s) { return s.c_str(); });
      return new StringSetProperty(n, texts.size(), texts.data());
    }
  }
  return nullptr;
}

}  // namespace zv_parser
