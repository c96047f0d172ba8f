#include "topic_set.h"

namespace sys::eventbus {

bool prefixMatch(const TopicSet& topics, std::string_view topic) {
  // Shorter topics come first, so the walk stops at the first one too long
  // to be a prefix.
  for (const std::string& candidate : topics) {
    if (candidate.size() > topic.size()) return false;
    if (topic.compare(0, candidate.size(), candidate) == 0) return true;
  }
  return false;
}

}  // namespace sys::eventbus
