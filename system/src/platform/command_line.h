// Command lines split into argument vectors as the Windows C runtime splits
// them for a program's main, so a child sees the arguments it would see
// there.
#pragma once

#include <string>
#include <vector>

namespace zv::platform {

// argv[0] by the program-name rule: double quotes group and are dropped,
// backslashes are literal, a space or tab outside quotes ends it. Then the
// argument rule: whitespace separates, quotes group, 2n backslashes before a
// quote give n and the quote toggles, 2n+1 give n and a literal quote,
// backslashes elsewhere are literal, "" inside quotes is a literal quote, and
// an unclosed quote runs to the end. An empty line gives no argument at all.
std::vector<std::string> splitCommandLine(const char* line);

}  // namespace zv::platform
