#include "report.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace mtr {
namespace {

constexpr int kThreshold = 0;
// Each text is composed in a buffer of this many bytes, terminator included;
// longer texts are cut.
constexpr int kBufferSize = 2048;

const char* const kMessages[] = {
    "reshape failed",      "allocation failed",     "reallocating a vector declared static",
    "index out of bounds", "wrong dimensions",      "wrong input parameter",
    "square matrix expected", "singular matrix",    "",
    "unknown error",
};
constexpr int kMessageCount = sizeof(kMessages) / sizeof(kMessages[0]);

const char* const kLevels[] = {"INFO", "WARNING", "ERROR", "FATAL ERROR"};
constexpr int kLevelCount = sizeof(kLevels) / sizeof(kLevels[0]);

const char* orEmpty(const char* text) { return text != nullptr ? text : ""; }

}  // namespace

void report(int code, int level, const char* className, const char* functionName, const char* format, ...) {
  if (level < kThreshold) return;
  const int message = std::clamp(code, 0, kMessageCount - 1);

  char own[kBufferSize] = "";
  if (message == kOwnText && format != nullptr) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(own, sizeof(own), format, args);
    va_end(args);
  }
  char block[kBufferSize];
  std::snprintf(block, sizeof(block), "Matrix library:\nClass ..... : %s\nFunction .. : %s\nMessage ... : %s",
                orEmpty(className), orEmpty(functionName), kMessages[message]);

  // Composed without allocating: the report of a failed allocation must not
  // need one itself.
  char text[2 * kBufferSize + 32];
  const int length = std::snprintf(text, sizeof(text), "%s from %s%s\n", kLevels[std::min(level, kLevelCount - 1)],
                                   block, own);
  // One write keeps a report in one piece between threads that share stdout.
  std::fwrite(text, 1, std::min(static_cast<size_t>(std::max(length, 0)), sizeof(text) - 1), stdout);
  std::fflush(stdout);

  if (level >= 4) std::exit(message);
}

}  // namespace mtr
