#include "preparser_registry.h"

namespace zv_parser {

PreParserRegistry::~PreParserRegistry() {
  for (auto& entry : factories_) delete entry.second;
}

IPreParserFactory* PreParserRegistry::findFactory(const char* kind) const {
  if (kind == nullptr) return nullptr;
  const auto it = factories_.find(kind);
  return it == factories_.end() ? nullptr : it->second;
}

bool PreParserRegistry::registerFactory(IPreParserFactory* factory) {
  return factories_.emplace(factory->getKind(), factory).second;
}

std::vector<const char*> PreParserRegistry::kinds() const {
  std::vector<const char*> kinds;
  for (const auto& entry : factories_) kinds.push_back(entry.first);
  return kinds;
}

}  // namespace zv_parser
