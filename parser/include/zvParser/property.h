// Properties: named values of one of ten kinds, owned through IProperty.
#pragma once

#include <cstddef>
#include <cstdint>

#include <zvParser/export.h>

// The kind of a property. The codes are stored in binary records and are the
// ordinals of the Java enum, so they never change.
enum dataKind : int {
  DOUBLE = 0,   // one double
  INT = 1,      // one signed 32-bit integer
  STRING = 2,   // one NUL-terminated text
  BOOL = 3,     // one byte, read and written unchanged
  VDOUBLE = 4,  // array of doubles
  VINT = 5,     // array of signed 32-bit integers
  VSTRING = 6,  // array of texts, each possibly null
  VBOOL = 7,    // array of bool bytes
  LONG = 8,     // one signed 64-bit integer
  VLONG = 9     // array of signed 64-bit integers
};

// A named value. The name and every text are the property's own copies; the
// name is never null and keeps its address for the property's whole life.
class ZV_PARSER_EXPORT IProperty {
 public:
  virtual ~IProperty() = default;

  // A deep copy of the same kind, owned by the caller.
  virtual IProperty* clone() const = 0;
  // The dataKind.
  virtual int getType() const = 0;
  virtual const char* getName() const = 0;
  // 1 for the single-value kinds, the fixed element count for arrays.
  virtual size_t getCount() const = 0;
  // The element at `index` for reading, or null when out of range. STRING and
  // VSTRING give the text pointer itself (a VSTRING entry may be null); the
  // other kinds give a pointer to the stored element. Valid until the element
  // is set again or the property is deleted.
  virtual const void* getValue(size_t index) const = 0;
  // Writes the element at `index` from what getValue would give for that
  // kind (for STRING and VSTRING: the text itself, which is copied). False,
  // with nothing changed, when `index` is out of range or `value` is null.
  virtual bool setValue(const void* value, size_t index) = 0;
};

extern "C" {

// Each returns a new property owned by the caller, never null. A null name is
// stored as an empty text; a null STRING value as an empty text. For the
// arrays a null `values` leaves the numbers unset and every text entry null;
// otherwise `values` holds `count` elements, which are copied.
ZV_PARSER_EXPORT IProperty* newDoubleProperty(const char* name, double value);
ZV_PARSER_EXPORT IProperty* newInt32Property(const char* name, int32_t value);
ZV_PARSER_EXPORT IProperty* newStringProperty(const char* name, const char* value);
ZV_PARSER_EXPORT IProperty* newBoolProperty(const char* name, bool value);
ZV_PARSER_EXPORT IProperty* newInt64Property(const char* name, int64_t value);
ZV_PARSER_EXPORT IProperty* newDoubleSetProperty(const char* name, size_t count,
                                                 const double* values);
ZV_PARSER_EXPORT IProperty* newInt32SetProperty(const char* name, size_t count,
                                                const int32_t* values);
ZV_PARSER_EXPORT IProperty* newStringSetProperty(const char* name, size_t count,
                                                 const char* const* values);
ZV_PARSER_EXPORT IProperty* newBoolSetProperty(const char* name, size_t count,
                                               const bool* values);
ZV_PARSER_EXPORT IProperty* newInt64SetProperty(const char* name, size_t count,
                                                const int64_t* values);

}  // extern "C"
