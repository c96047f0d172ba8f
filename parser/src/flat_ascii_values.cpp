#include "flat_ascii_values.h"

#include <cstdint>
#include <vector>

#include "decimal.h"
#include "names.h"
#include "property.h"

namespace zv_parser {
namespace {

// A keyword of at most eight bytes, folded to small letters, packed into an
// integer, first byte lowest, so that one comparison matches it.
constexpr uint64_t packed(const char* text) {
  uint64_t value = 0;
  for (int i = 0; i < 8 && text[i] != 0; ++i) value |= uint64_t{static_cast<unsigned char>(text[i])} << (8 * i);
  return value;
}

struct Keyword {
  uint64_t text;
  int kind;
};

// No two keywords are equal ignoring letter case, so their order does not
// decide a match.
constexpr Keyword kKeywords[] = {
    {packed("bool"), BOOL},     {packed("vbool"), VBOOL},     {packed("int"), INT},
    {packed("vint"), VINT},     {packed("long"), LONG},       {packed("vlong"), VLONG},
    {packed("double"), DOUBLE}, {packed("vdouble"), VDOUBLE}, {packed("string"), STRING},
    {packed("vstring"), VSTRING},
};
constexpr int kLongestKeyword = 7;

template <typename T, typename Convert>
std::vector<T> convertAll(const char* const* values, size_t count, Convert convert) {
  std::vector<T> converted(count);
  for (size_t i = 0; i < count; ++i) converted[i] = convert(values[i]);
  return converted;
}

BoolByte boolByte(const char* text) { return parseInt32(text) != 0 ? 1 : 0; }

}  // namespace

int kindOfKeyword(const char* keyword) {
  uint64_t folded = 0;
  for (int i = 0; keyword[i] != 0; ++i) {
    if (i == kLongestKeyword) return -1;
    folded |= uint64_t{foldAscii(static_cast<unsigned char>(keyword[i]))} << (8 * i);
  }
  for (const Keyword& k : kKeywords) {
    if (k.text == folded) return k.kind;
  }
  return -1;
}

bool isSingleValueKind(int kind) {
  return kind == DOUBLE || kind == INT || kind == STRING || kind == BOOL || kind == LONG;
}

IProperty* makeProperty(int kind, const char* name, const char* const* values, size_t count) {
  const char* value = values[0];
  switch (kind) {
    case DOUBLE: {
      const double v = parseDouble(value);
      return new DoubleProperty(name, &v);
    }
    case INT: {
      const int32_t v = parseInt32(value);
      return new Int32Property(name, &v);
    }
    case STRING:
      return new StringProperty(name, value);
    case BOOL: {
      const BoolByte v = boolByte(value);
      return new BoolProperty(name, &v);
    }
    case LONG: {
      const int64_t v = parseInt64(value);
      return new Int64Property(name, &v);
    }
    case VDOUBLE:
      return new DoubleSetProperty(name, convertAll<double>(values, count, parseDouble));
    case VINT:
      return new Int32SetProperty(name, convertAll<int32_t>(values, count, parseInt32));
    case VLONG:
      return new Int64SetProperty(name, convertAll<int64_t>(values, count, parseInt64));
    case VBOOL:
      return new BoolSetProperty(name, convertAll<BoolByte>(values, count, boolByte));
    case VSTRING:
      return new StringSetProperty(name, count, values);
  }
  return nullptr;
}

}  // namespace zv_parser
