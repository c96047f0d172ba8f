// A compact, exact text of a command tree, so tests can compare trees.
#pragma once

#include <charconv>
#include <cstdint>
#include <string>
#include <vector>

#include <zvParser/command.h>

inline std::string quoted(const char* text) { return text == nullptr ? "null" : "'" + std::string(text) + "'"; }

inline std::string elementText(const IProperty& p, size_t i) {
  const void* v = p.getValue(i);
  char buffer[64];
  switch (p.getType()) {
    case DOUBLE:
    case VDOUBLE: {
      // Shortest text that reads back as the same double.
      const auto end = std::to_chars(buffer, buffer + sizeof buffer, *static_cast<const double*>(v)).ptr;
      return std::string(buffer, end);
    }
    case INT:
    case VINT:
      return std::to_string(*static_cast<const int32_t*>(v));
    case LONG:
    case VLONG:
      return std::to_string(*static_cast<const int64_t*>(v));
    case BOOL:
    case VBOOL:
      return std::to_string(*static_cast<const unsigned char*>(v));
    default:
      return quoted(static_cast<const char*>(v));
  }
}

// (subkind,value) name:kind=e1|e2; ... {child} {child}
inline std::string treeText(const ICommand* c) {
  if (c == nullptr) return "none";
  std::string s = "(" + quoted(c->getSubkind()) + "," + quoted(c->getValue()) + ")";
  for (size_t i = 0; i < c->getPropertyCount(); ++i) {
    const IProperty& p = *c->getProperty(i);
    s += " " + std::string(p.getName()) + ":" + std::to_string(p.getType()) + "=";
    for (size_t j = 0; j < p.getCount(); ++j) s += (j == 0 ? "" : "|") + elementText(p, j);
    s += ";";
  }
  for (size_t i = 0; i < c->getCommandCount(); ++i) s += " {" + treeText(c->getCommand(i)) + "}";
  return s;
}

// The texts of a container's sub-commands, in order.
inline std::vector<std::string> commandsOf(const ICommand& container) {
  std::vector<std::string> texts;
  for (size_t i = 0; i < container.getCommandCount(); ++i) texts.push_back(treeText(container.getCommand(i)));
  return texts;
}
