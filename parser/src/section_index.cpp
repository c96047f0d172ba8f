#include "section_index.h"

#include <utility>

#include "names.h"

namespace zv_parser {

bool SectionIndex::FoldedLess::operator()(const Key& a, const Key& b) const {
  ++*compared;
  const int bySection = compareNames(a.section, b.section, false);
  if (bySection != 0) return bySection < 0;
  return compareNames(a.sectionName, b.sectionName, false) < 0;
}

void SectionIndex::reserveOne() {
  if (!spare_.empty()) return;
  // Made in a map of its own, which compares nothing and leaves the index
  // as it is.
  Map made{FoldedLess{&compared_}};
  spare_ = made.extract(made.emplace(Key{nullptr, nullptr}, nullptr).first);
}

void SectionIndex::add(ICommand* section) {
  if (section->getValue() == nullptr || spare_.empty()) return;
  spare_.key() = Key{section->getSubkind(), section->getValue()};
  spare_.mapped() = section;
  // An earlier section with the pair stays; the node comes back unused.
  Map::insert_return_type result = sections_.insert(std::move(spare_));
  if (!result.inserted) spare_ = std::move(result.node);
}

ICommand* SectionIndex::find(const char* section, const char* sectionName) const {
  if (sectionName == nullptr) return nullptr;
  const auto it = sections_.find(Key{section, sectionName});
  return it == sections_.end() ? nullptr : it->second;
}

}  // namespace zv_parser
