// The exported property constructors.
#include "property.h"

using namespace zv_parser;

extern "C" {

IProperty* newDoubleProperty(const char* name, double value) {
  return new DoubleProperty(name, &value);
}

IProperty* newInt32Property(const char* name, int32_t value) {
  return new Int32Property(name, &value);
}

IProperty* newStringProperty(const char* name, const char* value) {
  return new StringProperty(name, value);
}

IProperty* newBoolProperty(const char* name, bool value) {
  // Copied as a byte, never converted.
  return new BoolProperty(name, &value);
}

IProperty* newInt64Property(const char* name, int64_t value) {
  return new Int64Property(name, &value);
}

IProperty* newDoubleSetProperty(const char* name, size_t count, const double* values) {
  return new DoubleSetProperty(name, count, values);
}

IProperty* newInt32SetProperty(const char* name, size_t count, const int32_t* values) {
  return new Int32SetProperty(name, count, values);
}

IProperty* newStringSetProperty(const char* name, size_t count, const char* const* values) {
  return new StringSetProperty(name, count, values);
}

IProperty* newBoolSetProperty(const char* name, size_t count, const bool* values) {
  return new BoolSetProperty(name, count, values);
}

IProperty* newInt64SetProperty(const char* name, size_t count, const int64_t* values) {
  return new Int64SetProperty(name, count, values);
}

}  // extern "C"
