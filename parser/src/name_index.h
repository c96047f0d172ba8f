// Items grouped by name, for finding the k-th item of a name in order of
// addition: an open-addressing hash table over one group per distinct name.
// Adding and finding cost constant time on average, whatever the number of
// items, so a list that is searched between additions stays linear overall;
// the hash is keyed per process, so that holds whatever names arrive.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "names.h"

namespace zv_parser {

template <typename Item>
class NameIndex {
 public:
  explicit NameIndex(bool caseSensitive) : caseSensitive_(caseSensitive) {}
  NameIndex(const NameIndex&) = delete;
  NameIndex& operator=(const NameIndex&) = delete;

  // `key` is the item's own text (or null), which lives as long as the item
  // stays indexed. The item goes after those of an equal name.
  void add(const char* key, Item* item) {
    const uint32_t hash = hashName(key, caseSensitive_);
    const size_t slot = findSlot(key, hash);
    if (slots_.empty() || slots_[slot] == kEmpty) {
      if ((groups_.size() + 1) * 2 > slots_.size()) {
        grow();
        insertSlot(static_cast<uint32_t>(groups_.size()), hash);
      } else {
        slots_[slot] = static_cast<uint32_t>(groups_.size()) + 1;
      }
      groups_.push_back(Group{{key, item}, hash, kNoMore});
      return;
    }
    Group& group = groups_[slots_[slot] - 1];
    if (group.more == kNoMore) group.more = takeOverflow();
    overflow_[group.more].push_back({key, item});
  }

  // The k-th item of a name equal to `key`, or null.
  Item* find(const char* key, size_t k) const {
    if (slots_.empty()) return nullptr;
    const size_t slot = findSlot(key, hashName(key, caseSensitive_));
    if (slots_[slot] == kEmpty) return nullptr;
    const Group& group = groups_[slots_[slot] - 1];
    if (k == 0) return group.first.item;
    if (group.more == kNoMore) return nullptr;
    const std::vector<Entry>& more = overflow_[group.more];
    return k - 1 < more.size() ? more[k - 1].item : nullptr;
  }

  // Takes out the first entry of `item` among those of its `key`, the key
  // it was added with.
  void remove(const char* key, const Item* item) {
    if (slots_.empty()) return;
    const size_t slot = findSlot(key, hashName(key, caseSensitive_));
    if (slots_[slot] == kEmpty) return;
    const uint32_t at = slots_[slot] - 1;
    Group& group = groups_[at];
    std::vector<Entry>* more = group.more == kNoMore ? nullptr : &overflow_[group.more];
    if (group.first.item == item) {
      if (more == nullptr) {
        eraseGroup(slot, at);
        return;
      }
      // The next item's own text becomes the key: the removed item's text
      // may be freed once the caller has it back.
      group.first = more->front();
      more->erase(more->begin());
    } else if (more != nullptr) {
      const auto it = std::find_if(more->begin(), more->end(), [item](const Entry& e) { return e.item == item; });
      if (it != more->end()) more->erase(it);
    }
    if (more != nullptr && more->empty()) {
      freeOverflow_.push_back(group.more);
      group.more = kNoMore;
    }
  }

  // The longest run of occupied slots: a find, of a held name or of another,
  // looks at no more slots than this and one more. Tests read it to see how
  // evenly names spread.
  size_t longestRun() const {
    size_t longest = 0;
    size_t run = 0;
    // Twice round, so a run that wraps past the last slot is counted whole.
    for (size_t i = 0; i < 2 * slots_.size(); ++i) {
      run = slots_[i & mask()] == kEmpty ? 0 : run + 1;
      longest = std::max(longest, run);
    }
    return std::min(longest, slots_.size());
  }

  void clear() {
    groups_.clear();
    slots_.clear();
    overflow_.clear();
    freeOverflow_.clear();
  }

 private:
  struct Entry {
    const char* key;
    Item* item;
  };
  // The items of one name. Most names have one item, held in the group; the
  // items after it are in an overflow list. Groups are plain bytes, so the
  // table grows by moving memory.
  struct Group {
    Entry first;
    uint32_t hash;
    uint32_t more;  // position in overflow_, or kNoMore
  };

  static constexpr uint32_t kEmpty = 0;  // else a group's position + 1
  static constexpr uint32_t kNoMore = UINT32_MAX;

  uint32_t takeOverflow() {
    if (freeOverflow_.empty()) {
      overflow_.emplace_back();
      return static_cast<uint32_t>(overflow_.size() - 1);
    }
    const uint32_t reused = freeOverflow_.back();
    freeOverflow_.pop_back();
    return reused;
  }

  size_t mask() const { return slots_.size() - 1; }

  // The slot that holds the group of `key`, or the empty slot where it would
  // go. Meaningless on an empty table.
  size_t findSlot(const char* key, uint32_t hash) const {
    if (slots_.empty()) return 0;
    for (size_t slot = hash & mask();; slot = (slot + 1) & mask()) {
      const uint32_t held = slots_[slot];
      if (held == kEmpty) return slot;
      const Group& group = groups_[held - 1];
      if (group.hash == hash && compareNames(group.first.key, key, caseSensitive_) == 0) return slot;
    }
  }

  void insertSlot(uint32_t position, uint32_t hash) {
    size_t slot = hash & mask();
    while (slots_[slot] != kEmpty) slot = (slot + 1) & mask();
    slots_[slot] = position + 1;
  }

  // Keeps the table at most half full, so probes stay short.
  void grow() {
    slots_.assign(slots_.empty() ? 16 : slots_.size() * 2, kEmpty);
    for (size_t i = 0; i < groups_.size(); ++i) insertSlot(static_cast<uint32_t>(i), groups_[i].hash);
  }

  // Empties `slot`, which holds group `at`, and keeps the groups dense by
  // moving the last one into the gap.
  void eraseGroup(size_t slot, uint32_t at) {
    // Backward shift: later slots of the probe run move up so that no run
    // has a hole before its end.
    size_t hole = slot;
    for (size_t next = (hole + 1) & mask(); slots_[next] != kEmpty; next = (next + 1) & mask()) {
      const size_t home = groups_[slots_[next] - 1].hash & mask();
      if (((next - home) & mask()) >= ((next - hole) & mask())) {
        slots_[hole] = slots_[next];
        hole = next;
      }
    }
    slots_[hole] = kEmpty;
    const auto last = static_cast<uint32_t>(groups_.size() - 1);
    if (at != last) {
      size_t moved = groups_[last].hash & mask();
      while (slots_[moved] != last + 1) moved = (moved + 1) & mask();
      slots_[moved] = at + 1;
      groups_[at] = groups_[last];
    }
    groups_.pop_back();
  }

  const bool caseSensitive_;
  std::vector<Group> groups_;
  std::vector<uint32_t> slots_;  // a power of two in size, or empty
  std::vector<std::vector<Entry>> overflow_;
  std::vector<uint32_t> freeOverflow_;  // overflow lists no group uses
};

}  // namespace zv_parser
