// An ordered list of owned items with two name indexes (exact and with A-Z
// folded), for the properties and the sub-commands of a command.
#pragma once

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "name_index.h"

namespace zv_parser {

template <typename Item>
class ItemList {
 public:
  ItemList() = default;
  ItemList(const ItemList&) = delete;
  ItemList& operator=(const ItemList&) = delete;

  size_t size() const { return entries_.size(); }
  Item* at(size_t position) const { return position < entries_.size() ? entries_[position].item : nullptr; }

  // Room for `count` items in all, so that adding them moves nothing.
  void reserve(size_t count) { entries_.reserve(count); }

  // `key` is the item's own text, which lives as long as the item.
  void add(Item* item, const char* key) {
    // Commands mostly hold a handful of items; growing from one by doubling
    // would cost several allocations.
    if (entries_.empty()) entries_.reserve(4);
    entries_.push_back({key, item});
    for (Index* index : {&exact_, &folded_}) {
      if (index->built.load(std::memory_order_relaxed)) index->names->add(key, item);
    }
  }

  // Finds the item by pointer; false when it is not held.
  bool remove(const Item* item) {
    const auto it = std::find_if(entries_.begin(), entries_.end(), [item](const Entry& e) { return e.item == item; });
    if (it == entries_.end()) return false;
    // Indexed under the key it gave when it was added.
    const char* key = it->key;
    entries_.erase(it);
    for (Index* index : {&exact_, &folded_}) {
      if (index->built.load(std::memory_order_relaxed)) index->names->remove(key, item);
    }
    return true;
  }

  // The k-th item (in order of addition) whose key equals `key`, or null.
  Item* find(const char* key, size_t k, bool caseSensitive) const {
    return built(caseSensitive ? exact_ : folded_).names->find(key, k);
  }

  void clear() {
    entries_.clear();
    for (Index* index : {&exact_, &folded_}) {
      index->names.reset();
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

  // Made on the first find, so that lists that are only built and walked
  // never pay for it, in time or in memory; kept up to date from then on.
  struct Index {
    explicit Index(bool exact) : caseSensitive(exact) {}
    const bool caseSensitive;
    std::atomic<bool> built{false};
    std::unique_ptr<NameIndex<Item>> names;
  };

  // Finds are read-only for callers, who may run them on several threads at
  // once; the first one builds under the lock.
  const Index& built(Index& index) const {
    if (!index.built.load(std::memory_order_acquire)) {
      std::lock_guard<std::mutex> lock(buildMutex_);
      if (!index.built.load(std::memory_order_relaxed)) {
        index.names = std::make_unique<NameIndex<Item>>(index.caseSensitive);
        for (const Entry& entry : entries_) index.names->add(entry.key, entry.item);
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
