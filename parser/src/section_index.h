// The named sections of an environment by section and section name, both
// with A-Z folded: finds the first section created with a given pair at
// constant cost on average, however many sections share a section.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <zvParser/command.h>

namespace zv_parser {

class SectionIndex {
 public:
  SectionIndex() = default;
  SectionIndex(const SectionIndex&) = delete;
  SectionIndex& operator=(const SectionIndex&) = delete;

  // Makes room for one more section, so that the next add cannot fail. May
  // throw std::bad_alloc, changing nothing.
  void reserveOne();
  // Indexes `section`, whose subkind and value are its section and section
  // name, unless it has no section name or an earlier section has the same
  // pair. Its texts must live as long as the index. Needs reserveOne first.
  void add(ICommand* section);
  // The first section added with this section and section name, or null.
  ICommand* find(const char* section, const char* sectionName) const;

  // Sections whose texts were compared with a key, for tests that count the
  // work lookups do.
  size_t compared() const { return compared_; }

 private:
  struct Slot {
    uint32_t hash;
    ICommand* section;  // null: empty
  };

  static uint32_t hashOf(const char* section, const char* sectionName);
  // The slot that holds the pair, or the empty slot where it would go.
  size_t findSlot(const char* section, const char* sectionName, uint32_t hash) const;

  std::vector<Slot> slots_;  // a power of two in size, at most half full
  size_t count_ = 0;
  mutable size_t compared_ = 0;
};

}  // namespace zv_parser
