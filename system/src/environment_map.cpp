#include "environment_map.h"

#include <algorithm>

namespace {

unsigned char fold(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte >= 'A' && byte <= 'Z' ? static_cast<unsigned char>(byte - 'A' + 'a') : byte;
}

}  // namespace

bool CaseInsensitiveLess::operator()(std::string_view a, std::string_view b) const {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](char x, char y) { return fold(x) < fold(y); });
}

void EnvironmentMap::set(std::string_view name, std::string_view value) {
  const auto found = entries_.find(name);
  if (found != entries_.end())
    found->second.assign(value);
  else
    entries_.emplace(name, value);
}

void EnvironmentMap::merge(const std::vector<std::string>& strings) {
  for (const std::string& entry : strings) {
    const size_t equals = entry.find('=');
    const std::string_view text(entry);
    const std::string_view name = text.substr(0, equals);
    const std::string_view value = equals == std::string::npos ? std::string_view() : text.substr(equals + 1);
    if (entries_.find(name) == entries_.end()) entries_.emplace(name, value);
  }
}

std::vector<char> EnvironmentMap::block() const {
  std::vector<char> bytes;
  for (const auto& [name, value] : entries_) {
    bytes.insert(bytes.end(), name.begin(), name.end());
    bytes.push_back('=');
    bytes.insert(bytes.end(), value.begin(), value.end());
    bytes.push_back('\0');
  }
  bytes.push_back('\0');
  return bytes;
}
