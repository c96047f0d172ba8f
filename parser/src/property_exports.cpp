// The exported property constructors.
#include "boundary.h"
#include "property.h"

using namespace zv_parser;

extern "C" {

IProperty* newDoubleProperty(const char* name, double value) {
  return failsQuietly([&]() -> IProperty* { return new DoubleProperty(name, &value); }, nullptr);
}

IProperty* newInt32Property(const char* name, int32_t value) {
  return failsQuietly([&]() -> IProperty* { return new Int32Property(name, &value); }, nullptr);
}

IProperty* newStringProperty(const char* name, const char* value) {
  return failsQuietly([&]() -> IProperty* { return new StringProperty(name, value); }, nullptr);
}

IProperty* newBoolProperty(const char* name, bool value) {
  // Copied as a byte, never converted.
  return failsQuietly([&]() -> IProperty* { return new BoolProperty(name, &value); }, nullptr);
}

IProperty* newInt64Property(const char* name, int64_t value) {
  return failsQuietly([&]() -> IProperty* { return new Int64Property(name, &value); }, nullptr);
}

IProperty* newDoubleSetProperty(const char* name, size_t count, const double* values) {
  return failsQuietly([&]() -> IProperty* { return new DoubleSetProperty(name, count, values); }, nullptr);
}

IProperty* newInt32SetProperty(const char* name, size_t count, const int32_t* values) {
  return failsQuietly([&]() -> IProperty* { return new Int32SetProperty(name, count, values); }, nullptr);
}

IProperty* newStringSetProperty(const char* name, size_t count, const char* const* values) {
  return failsQuietly([&]() -> IProperty* { return new StringSetProperty(name, count, values); }, nullptr);
}

IProperty* newBoolSetProperty(const char* name, size_t count, const bool* values) {
  return failsQuietly([&]() -> IProperty* { return new BoolSetProperty(name, count, values); }, nullptr);
}

IProperty* newInt64SetProperty(const char* name, size_t count, const int64_t* values) {
  return failsQuietly([&]() -> IProperty* { return new Int64SetProperty(name, count, values); }, nullptr);
}

}  // extern "C"
