// The property classes behind IProperty.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <zvParser/property.h>

namespace zv_parser {

// Bool elements are kept as the byte they were given, so a byte other than 0
// or 1 is never loaded as a C++ bool.
using BoolByte = unsigned char;

// Name and kind, common to every property.
class Property : public virtual IProperty {
 public:
  int getType() const override { return kind_; }
  const char* getName() const override { return name_.c_str(); }

 protected:
  Property(const char* name, int kind) : name_(name == nullptr ? "" : name), kind_(kind) {}
  Property(const Property&) = default;

 private:
  const std::string name_;
  const int kind_;
};

// DOUBLE, INT, BOOL and LONG: one element held in the object.
template <typename T, int Kind>
class ScalarProperty final : public Property {
 public:
  ScalarProperty(const char* name, const void* value) : Property(name, Kind) {
    std::memcpy(&value_, value, sizeof(T));
  }

  IProperty* clone() const override { return new ScalarProperty(*this); }
  size_t getCount() const override { return 1; }
  const void* getValue(size_t index) const override { return index == 0 ? &value_ : nullptr; }
  bool setValue(const void* value, size_t index) override {
    if (index != 0 || value == nullptr) return false;
    std::memcpy(&value_, value, sizeof(T));
    return true;
  }

 private:
  ScalarProperty(const ScalarProperty&) = default;

  T value_;
};

// VDOUBLE, VINT, VBOOL and VLONG: a fixed number of contiguous elements.
template <typename T, int Kind>
class ArrayProperty final : public Property {
 public:
  // A null `values` leaves the elements zero.
  ArrayProperty(const char* name, size_t count, const void* values)
      : Property(name, Kind), count_(count), values_(values == nullptr ? new T[count]() : new T[count]) {
    if (values != nullptr && count != 0) std::memcpy(values_.get(), values, count * sizeof(T));
  }

  ArrayProperty(const char* name, const std::vector<T>& values)
      : ArrayProperty(name, values.size(), values.empty() ? nullptr : values.data()) {}

  // Takes over `count` elements made with new[], which the caller has
  // filled: large arrays read from a record are neither cleared nor copied.
  ArrayProperty(const char* name, size_t count, std::unique_ptr<T[]> values)
      : Property(name, Kind), count_(count), values_(values != nullptr ? std::move(values) : std::make_unique<T[]>(0)) {}

  IProperty* clone() const override { return new ArrayProperty(*this); }
  size_t getCount() const override { return count_; }
  const void* getValue(size_t index) const override { return index < count_ ? &values_[index] : nullptr; }
  bool setValue(const void* value, size_t index) override {
    if (index >= count_ || value == nullptr) return false;
    std::memcpy(&values_[index], value, sizeof(T));
    return true;
  }

 private:
  ArrayProperty(const ArrayProperty& other)
      : IProperty(other), Property(other), count_(other.count_), values_(new T[other.count_]) {
    if (count_ != 0) std::memcpy(values_.get(), other.values_.get(), count_ * sizeof(T));
  }

  const size_t count_;
  const std::unique_ptr<T[]> values_;
};

using DoubleProperty = ScalarProperty<double, DOUBLE>;
using Int32Property = ScalarProperty<int32_t, INT>;
using BoolProperty = ScalarProperty<BoolByte, BOOL>;
using Int64Property = ScalarProperty<int64_t, LONG>;
using DoubleSetProperty = ArrayProperty<double, VDOUBLE>;
using Int32SetProperty = ArrayProperty<int32_t, VINT>;
using BoolSetProperty = ArrayProperty<BoolByte, VBOOL>;
using Int64SetProperty = ArrayProperty<int64_t, VLONG>;

// STRING: one text, empty when created from null.
class StringProperty final : public Property {
 public:
  StringProperty(const char* name, const char* value)
      : Property(name, STRING), value_(value == nullptr ? "" : value) {}

  IProperty* clone() const override { return new StringProperty(*this); }
  size_t getCount() const override { return 1; }
  const void* getValue(size_t index) const override {
    return index == 0 ? value_.c_str() : nullptr;
  }
  bool setValue(const void* value, size_t index) override;

 private:
  StringProperty(const StringProperty&) = default;

  std::string value_;
};

// VSTRING: a fixed number of entries, each null or an owned text.
class StringSetProperty final : public Property {
 public:
  StringSetProperty(const char* name, size_t count, const char* const* values);
  // Takes over the entries, each null or a text made with new[].
  StringSetProperty(const char* name, std::vector<std::unique_ptr<char[]>> entries)
      : Property(name, VSTRING), entries_(std::move(entries)) {}

  IProperty* clone() const override { return new StringSetProperty(*this); }
  size_t getCount() const override { return entries_.size(); }
  const void* getValue(size_t index) const override {
    return index < entries_.size() ? entries_[index].get() : nullptr;
  }
  bool setValue(const void* value, size_t index) override;

 private:
  StringSetProperty(const StringSetProperty& other);

  std::vector<std::unique_ptr<char[]>> entries_;
};

}  // namespace zv_parser
