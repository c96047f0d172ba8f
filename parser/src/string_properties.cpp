#include "names.h"
#include "property.h"

namespace zv_parser {

bool StringProperty::setValue(const void* value, size_t index) {
  if (index != 0 || value == nullptr) return false;
  // assign() copes with the property's own text being handed back.
  value_.assign(static_cast<const char*>(value));
  return true;
}

StringSetProperty::StringSetProperty(const char* name, size_t count, const char* const* values)
    : Property(name, VSTRING), entries_(count) {
  if (values == nullptr) return;
  for (size_t i = 0; i < count; ++i) entries_[i] = copyText(values[i]);
}

StringSetProperty::StringSetProperty(const StringSetProperty& other)
    : IProperty(other), Property(other), entries_(other.entries_.size()) {
  for (size_t i = 0; i < entries_.size(); ++i) entries_[i] = copyText(other.entries_[i].get());
}

bool StringSetProperty::setValue(const void* value, size_t index) {
  if (index >= entries_.size() || value == nullptr) return false;
  // The copy is taken before the old text goes, which may be `value` itself.
  entries_[index] = copyText(static_cast<const char*>(value));
  return true;
}

}  // namespace zv_parser
