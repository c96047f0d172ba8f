#include <cstdint>

#include "shared_mem.h"

namespace sys {

namespace {

// The names of the mutex and the events are composed in 272 bytes with
// their NUL, and have 4 bytes more than the block's.
constexpr size_t kLongestName = 272 - 1 - 4;

// The mapping's size travels as a 32-bit value.
constexpr size_t kLongestMapping = UINT32_MAX;

}  // namespace

bool ZvSharedMem::nameFits() const { return name_.size() <= kLongestName; }

bool ZvSharedMem::createMapping() { return attachMapping(true); }

bool ZvSharedMem::openMapping() { return attachMapping(false); }

bool ZvSharedMem::attachMapping(bool create) {
  if (mapping_) return false;
  created_ = create;
  if (!nameFits() || size_ > kLongestMapping - kHeaderSize) return false;
  mapping_ = create ? zv::platform::createMapping(name_.c_str(), size_ + kHeaderSize)
                    : zv::platform::openMapping(name_.c_str());
  if (!mapping_) return false;
  // Refused when the object is smaller than this side's size + 8, so no
  // access ever runs past its end; the mapping stays held.
  view_ = mapping_->map(size_ + kHeaderSize, writable());
  return view_ != nullptr;
}

}  // namespace sys
