// Named file mappings: zero-filled shared memory, like the original
// platform's mappings backed by the paging file.
#include "platform/named.h"
#include "platform/object_name.h"

namespace zv::platform {

namespace {

std::string mappingName(const char* name) { return objectName("/zv.map.", name, kSharedMemoryNameLength); }

}  // namespace

std::unique_ptr<SharedSegment> createMapping(const char* name, size_t size) {
  return SharedSegment::attach(mappingName(name), size, 0, SharedSegment::Open::kCreateOrOpen, nullptr);
}

std::unique_ptr<SharedSegment> openMapping(const char* name) {
  return SharedSegment::attach(mappingName(name), 0, 0, SharedSegment::Open::kExistingOnly, nullptr);
}

}  // namespace zv::platform
