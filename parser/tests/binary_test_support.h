// Hex helpers for tests of the binary forms.
#pragma once

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>

#include <zvParser/command.h>
#include <zvParser/property.h>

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

// The command of the worked record: "run", "go", one INT property count = 42.
inline std::unique_ptr<ICommand> runGo() {
  std::unique_ptr<ICommand> command(newCommand("run", "go"));
  command->addProperty(newInt32Property("count", 42));
  return command;
}

// A chain of `depth` sub-commands below a root, each the only child of the
// one before.
inline std::unique_ptr<ICommand> chain(const char* subkind, int depth) {
  std::unique_ptr<ICommand> root(newCommand(subkind, nullptr));
  ICommand* tip = root.get();
  for (int i = 0; i < depth; ++i) {
    ICommand* child = newCommand(subkind, nullptr);
    tip->addCommand(child);
    tip = child;
  }
  return root;
}

}  // namespace zvtest
