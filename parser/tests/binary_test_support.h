// Hex helpers for tests of the binary forms.
#pragma once

#include <cstdio>
#include <sstream>
#include <string>

namespace zvtest {

// "61 76 08" -> the three bytes.
inline std::string bytes(const std::string& hexText) {
  std::istringstream in(hexText);
  std::string out;
  unsigned value;
  while (in >> std::hex >> value) out.push_back(static_cast<char>(value));
  return out;
}

// The bytes as lower-case hex pairs separated by blanks.
inline std::string hex(const std::string& data) {
  std::string out;
  char pair[4];
  for (unsigned char c : data) {
    std::snprintf(pair, sizeof pair, "%02x", c);
    if (!out.empty()) out += ' ';
    out += pair;
  }
  return out;
}

}  // namespace zvtest
