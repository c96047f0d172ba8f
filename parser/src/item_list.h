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

  // Room for one more item, so that the next add cannot fail. Throws
  // std::bad_alloc with nothing changed.
  void reserveOne() {
    if (entries_.size() < entries_.capacity()) return;
    // Commands mostly hold a handful of items; growing from one by doubling
    // would cost several allocations.
    entries_.reserve(entries_.empty() ? 4 : 2 * entries_.size());
  }

  // `key` is the item's own text, which lives as long as the item. Throws
  // std::bad_alloc with nothing changed, or adds the item whole: an index
  // that cannot take it is dropped and built again by the next find.
  void add(Item* item, const char* key) {
    reserveOne();
    entries_.push_back({key, item});
    for (Index* index : {&exact_, &folded_}) {
      if (!index->built.load(std::memory_order_relaxed)) continue;
      try {
        index->names->add(key, item);
      } catch (...) {
        drop(*index);
      }
    }
  }

  // Finds the item by pointer; false when it is not held. Never fails.
  bool remove(const Item* item) {
    const auto it = std::find_if(entries_.begin(), entries_.end(), [item](const Entry& e) { return e.item == item; });
    if (it == entries_.end()) return false;
    // Indexed under the key it gave when it was added.
    const char* key = it->key;
    entries_.erase(it);
    for (Index* index : {&exact_, &folded_}) {
      if (!index->built.load(std::memory_order_relaxed)) continue;
      try {
        index->names->remove(key, item);
      } catch (...) {
        drop(*index);
      }
    }
    return true;
  }

  // The k-th item (in order of addition) whose key equals `key`, or null.
  // Never fails: without the memory for an index the list is searched.
  Item* find(const char* key, size_t k, bool caseSensitive) const {
    if (const Index* index = built(caseSensitive ? exact_ : folded_)) return index->names->find(key, k);
    for (const Entry& entry : entries_) {
      if (compareNames(entry.key, key, caseSensitive) == 0 && k-- == 0) return entry.item;
    }
    return nullptr;
  }

  void clear() {
    entries_.clear();
    for (Index* index : {&exact_, &folded_}) drop(*index);
  }

  // Taking the items out one at a time, first to last, with no allocation:
  // startTaking() once, then takeNext() until it gives null. Meanwhile the
  // list is not searched.
  void startTaking() {
    for (Index* index : {&exact_, &folded_}) drop(*index);
    std::reverse(entries_.begin(), entries_.end());
  }
  Item* takeNext() {
    if (entries_.empty()) return nullptr;
    Item* next = entries_.back().item;
    entries_.pop_back();
    return next;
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

  static void drop(Index& index) {
    index.names.reset();
    index.built.store(false, std::memory_order_relaxed);
  }

  // Finds are read-only for callers, who may run them on several threads at
  // once; the first one builds under the lock. Null when the index cannot
  // be had.
  const Index* built(Index& index) const {
    if (!index.built.load(std::memory_order_acquire)) {
      std::lock_guard<std::mutex> lock(buildMutex_);
      if (!index.built.load(std::memory_order_relaxed)) {
        try {
          auto names = std::make_unique<NameIndex<Item>>(index.caseSensitive);
          for (const Entry& entry : entries_) names->add(entry.key, entry.item);
          index.names = std::move(names);
        } catch (...) {
          return nullptr;
        }
        index.built.store(true, std::memory_order_release);
      }
    }
    return &index;
  }

  std::vector<Entry> entries_;
  mutable Index exact_{true};
  mutable Index folded_{false};
  mutable std::mutex buildMutex_;
};

}  // namespace zv_parser
