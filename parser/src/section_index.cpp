#include "section_index.h"

#include "names.h"

namespace zv_parser {

uint32_t SectionIndex::hashOf(const char* section, const char* sectionName) {
  uint64_t hash = hashName(section, false);
  hash = (hash << 32 | hashName(sectionName, false)) * 0x9e3779b97f4a7c15u;
  return static_cast<uint32_t>(hash >> 32);
}

size_t SectionIndex::findSlot(const char* section, const char* sectionName, uint32_t hash) const {
  const size_t mask = slots_.size() - 1;
  for (size_t slot = hash & mask;; slot = (slot + 1) & mask) {
    const Slot& held = slots_[slot];
    if (held.section == nullptr) return slot;
    if (held.hash != hash) continue;
    ++compared_;
    if (compareNames(held.section->getSubkind(), section, false) == 0 &&
        compareNames(held.section->getValue(), sectionName, false) == 0) {
      return slot;
    }
  }
}

void SectionIndex::reserveOne() {
  if ((count_ + 1) * 2 <= slots_.size()) return;
  std::vector<Slot> grown(slots_.empty() ? 16 : slots_.size() * 2, Slot{0, nullptr});
  const size_t mask = grown.size() - 1;
  for (const Slot& held : slots_) {
    if (held.section == nullptr) continue;
    size_t slot = held.hash & mask;
    while (grown[slot].section != nullptr) slot = (slot + 1) & mask;
    grown[slot] = held;
  }
  slots_.swap(grown);
}

void SectionIndex::add(ICommand* section) {
  const char* sectionName = section->getValue();
  if (sectionName == nullptr) return;
  const uint32_t hash = hashOf(section->getSubkind(), sectionName);
  Slot& slot = slots_[findSlot(section->getSubkind(), sectionName, hash)];
  if (slot.section != nullptr) return;
  slot = Slot{hash, section};
  ++count_;
}

ICommand* SectionIndex::find(const char* section, const char* sectionName) const {
  if (slots_.empty() || sectionName == nullptr) return nullptr;
  return slots_[findSlot(section, sectionName, hashOf(section, sectionName))].section;
}

}  // namespace zv_parser
