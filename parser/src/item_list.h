// An ordered list of owned items with two name indexes (exact and with A-Z
// folded), for the properties and the sub-commands of a command.
#pragma once

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "names.h"

namespace zv_parser {

template <typename Item>
class ItemList {
 public:
  ItemList() = default;
  ItemList(const ItemList&) = delete;
  ItemList& operator=(const ItemList&) = delete;

  size_t size() const { return entries_.size(); }
  Item* at(size_t position) const { return position < entries_.size() ? entries_[position].item : nullptr; }

  // `key` is the item's own text, which lives as long as the item.
  void add(Item* item, const char* key) {
    // Commands mostly hold a handful of items; growing from one by doubling
    // would cost several allocations.
    if (entries_.empty()) entries_.reserve(4);
    entries_.push_back({key, item});
    for (Index* index : {&exact_, &folded_}) {
      if (!index->built.load(std::memory_order_relaxed)) continue;
      // After the equal keys, so that they stay in order of addition.
      const auto at = std::upper_bound(index->sorted.begin(), index->sorted.end(), entries_.back(), index->less());
      index->sorted.insert(at, entries_.back());
    }
  }

  // Finds the item by pointer; false when it is not held.
  bool remove(const Item* item) {
    if (!eraseItem(entries_, item)) return false;
    for (Index* index : {&exact_, &folded_}) {
      if (index->built.load(std::memory_order_relaxed)) eraseItem(index->sorted, item);
    }
    return true;
  }

  // The k-th item (in order of addition) whose key equals `key`, or null.
  Item* find(const char* key, size_t k, bool caseSensitive) const {
    const Index& index = built(caseSensitive ? exact_ : folded_);
    const Entry probe{key, nullptr};
    const auto first = std::lower_bound(index.sorted.begin(), index.sorted.end(), probe, index.less());
    if (static_cast<size_t>(index.sorted.end() - first) <= k) return nullptr;
    const Entry& candidate = first[static_cast<std::ptrdiff_t>(k)];
    return compareNames(candidate.key, key, index.caseSensitive) == 0 ? candidate.item : nullptr;
  }

  void clear() {
    entries_.clear();
    for (Index* index : {&exact_, &folded_}) {
      index->sorted.clear();
      index->built.store(false, std::memory_order_relaxed);
    }
  }

  // Empties the list and hands its items over in order.
  std::vector<Item*> takeAll() {
    std::vector<Item*> items;
    items.reserve(entries_.size());
    for (const Entry& entry : entries_) items.push_back(entry.item);
    clear();
    return items;
  }

 private:
  struct Entry {
    const char* key;
    Item* item;
  };

  // Sorted on the first find, so that lists that are only built and walked
  // never pay for it; kept up to date from then on.
  struct Index {
    explicit Index(bool exact) : caseSensitive(exact) {}
    auto less() const {
      return [exact = caseSensitive](const Entry& a, const Entry& b) { return compareNames(a.key, b.key, exact) < 0; };
    }
    const bool caseSensitive;
    std::atomic<bool> built{false};
    std::vector<Entry> sorted;
  };

  static bool eraseItem(std::vector<Entry>& entries, const Item* item) {
    const auto it = std::find_if(entries.begin(), entries.end(), [item](const Entry& e) { return e.item == item; });
    if (it == entries.end()) return false;
    entries.erase(it);
    return true;
  }

  // Finds are read-only for callers, who may run them on several threads at
  // once; the first one sorts under the lock.
  const Index& built(Index& index) const {
    if (!index.built.load(std::memory_order_acquire)) {
      std::lock_guard<std::mutex> lock(buildMutex_);
      if (!index.built.load(std::memory_order_relaxed)) {
        index.sorted = entries_;
        std::stable_sort(index.sorted.begin(), index.sorted.end(), index.less());
        index.built.store(true, std::memory_order_release);
      }
    }
    return index;
  }

  std::vector<Entry> entries_;
  mutable Index exact_{true};
  mutable Index folded_{false};
  mutable std::mutex buildMutex_;
};

}  // namespace zv_parser
