// The named sections of an environment by section and section name, both
// with A-Z folded: finds the first section created with a given pair in
// logarithmic time, however many sections share a section and whatever
// texts they carry.
#pragma once

#include <cstddef>
#include <map>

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

  // Comparisons of one section's texts with another's, for tests that count
  // the work lookups do.
  size_t compared() const { return compared_; }

 private:
  // A section and a section name, the section's own texts.
  struct Key {
    const char* section;
    const char* sectionName;
  };
  struct FoldedLess {
    size_t* compared;
    bool operator()(const Key& a, const Key& b) const;
  };
  using Map = std::map<Key, ICommand*, FoldedLess>;

  mutable size_t compared_ = 0;
  Map sections_{FoldedLess{&compared_}};
  // A node taken from the map ahead of the section it will hold.
  Map::node_type spare_;
};

}  // namespace zv_parser
