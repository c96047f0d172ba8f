#include <cstdarg>
#include <cstdio>
#include <memory>
#include <string>

#include <zvLogger/event.h>

#include "boundary.h"

ILogEvent* newEventStr(int level, const std::string& text) {
  return zv::failsQuietly([&]() -> ILogEvent* { return new LogEvent(level, text); }, nullptr);
}

namespace {

ILogEvent* formatted(int level, const char* format, va_list args) {
  if (format == nullptr) return new LogEvent(level, "");
  // Most texts are short: the first pass formats them into a local buffer
  // while it measures, and only a longer text is formatted a second time.
  char local[256];
  std::unique_ptr<char[]> large;
  const char* text = "";
  // Formatted in the process's current locale, as the host set it: its
  // character set is what %ls and %lc convert wide text into.
  va_list measure;
  va_copy(measure, args);
  const int length = std::vsnprintf(local, sizeof local, format, measure);
  va_end(measure);
  // A formatter failure (negative length) leaves the text empty.
  if (length >= 0 && static_cast<std::size_t>(length) < sizeof local) {
    text = local;
  } else if (length > 0) {
    const std::size_t size = static_cast<std::size_t>(length) + 1;
    large = std::make_unique<char[]>(size);
    std::vsnprintf(large.get(), size, format, args);
    text = large.get();
  }
  return new LogEvent(level, text);
}

}  // namespace

ILogEvent* newEventFrm(int level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  ILogEvent* event = zv::failsQuietly([&] { return formatted(level, format, args); }, nullptr);
  va_end(args);
  return event;
}
