#include "global_reference_manager.h"

#include <cstring>

bool jvGlobalReferenceManager::KeyLess::operator()(const char* a, const char* b) const {
  return std::strcmp(a, b) < 0;
}

bool jvGlobalReferenceManager::add(const char* key, jobject value) {
  if (key == nullptr || key[0] == '\0') return false;
  auto at = refs_.lower_bound(key);
  if (at != refs_.end() && std::strcmp(at->first.get(), key) == 0) return false;
  const size_t size = std::strlen(key) + 1;
  std::unique_ptr<char[]> copy(new char[size]);
  std::memcpy(copy.get(), key, size);
  refs_.emplace_hint(at, std::move(copy), value);
  return true;
}

jobject jvGlobalReferenceManager::get(const char* key) const {
  if (key == nullptr || key[0] == '\0') return nullptr;
  const auto at = refs_.find(key);
  return at == refs_.end() ? nullptr : at->second;
}

jvGlobalReferenceManager& globalReferenceManager() {
  // Never destroyed: global references stored here stay valid until the
  // process ends, and libraries unloaded late may still look them up.
  static jvGlobalReferenceManager* const manager = new jvGlobalReferenceManager();
  return *manager;
}
