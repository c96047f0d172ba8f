// The variables a child process is given: names compared ignoring ASCII
// case, each name keeping the spelling it was first stored with.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

// Orders names by their bytes as unsigned values after folding A-Z to a-z
// (and no other byte).
struct CaseInsensitiveLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const;
};

class EnvironmentMap {
 public:
  // Stores `value` under `name`, replacing the value of a name equal to it
  // ignoring case.
  void set(std::string_view name, std::string_view value);
  // Adds each "name=value" string whose name is not yet present ignoring
  // case, in order: the first of several equal names counts. A string
  // without '=' is a name with an empty value; one that starts with '=' has
  // the empty name.
  void merge(const std::vector<std::string>& strings);
  void clear() { entries_.clear(); }
  bool empty() const { return entries_.empty(); }

  // "name=value" and a NUL for each entry in order, then one more NUL.
  std::vector<char> block() const;

 private:
  std::map<std::string, std::string, CaseInsensitiveLess> entries_;
};
