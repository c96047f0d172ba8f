#include "platform/command_line.h"

namespace zv::platform {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

const char* readProgramName(const char* p, std::string* name) {
  bool quoted = false;
  for (; *p != '\0' && (quoted || !isBlank(*p)); ++p) {
    if (*p == '"')
      quoted = !quoted;
    else
      name->push_back(*p);
  }
  return p;
}

const char* readArgument(const char* p, std::string* argument) {
  bool quoted = false;
  for (;;) {
    size_t backslashes = 0;
    while (*p == '\\') {
      ++backslashes;
      ++p;
    }
    if (*p == '"') {
      argument->append(backslashes / 2, '\\');
      if (backslashes % 2 == 1) {
        argument->push_back('"');
      } else if (quoted && p[1] == '"') {
        argument->push_back('"');
        ++p;
      } else {
        quoted = !quoted;
      }
      ++p;
      continue;
    }
    argument->append(backslashes, '\\');
    if (*p == '\0' || (!quoted && isBlank(*p))) return p;
    argument->push_back(*p++);
  }
}

}  // namespace

std::vector<std::string> splitCommandLine(const char* line) {
  std::vector<std::string> arguments;
  if (line == nullptr || *line == '\0') return arguments;
  const char* p = readProgramName(line, &arguments.emplace_back());
  for (;;) {
    while (isBlank(*p)) ++p;
    if (*p == '\0') return arguments;
    p = readArgument(p, &arguments.emplace_back());
  }
}

}  // namespace zv::platform
