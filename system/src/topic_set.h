// Topics as a bus and its connections keep them.
#pragma once

#include <set>
#include <string>
#include <string_view>

namespace sys::eventbus {

// Shorter topics first; equal lengths compare byte by byte as unsigned
// values.
struct TopicOrder {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const {
    if (a.size() != b.size()) return a.size() < b.size();
    return a < b;
  }
};

// Own copies, never null or empty, without duplicates.
using TopicSet = std::set<std::string, TopicOrder>;

// Whether the set holds a topic that `topic` starts with (case-sensitive,
// no wildcard, no separator).
bool prefixMatch(const TopicSet& topics, std::string_view topic);

inline bool isTopic(const char* topic) { return topic && *topic; }

}  // namespace sys::eventbus
