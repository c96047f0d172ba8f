#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <string>

#include <locale.h>

#include <zvLogger/event.h>

namespace {

// Formats in the C locale on this thread only, so a locale set by the host
// changes neither the text nor other threads.
class CLocaleScope {
 public:
  CLocaleScope() : previous_(c_ ? uselocale(c_) : nullptr) {}
  ~CLocaleScope() {
    if (previous_ != nullptr) uselocale(previous_);
  }
  CLocaleScope(const CLocaleScope&) = delete;
  CLocaleScope& operator=(const CLocaleScope&) = delete;

 private:
  // Made once at load and kept for the life of the process.
  static inline locale_t c_ = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  locale_t previous_;
};

}  // namespace

ILogEvent* newEventStr(int level, const std::string& text) { return new LogEvent(level, text); }

ILogEvent* newEventFrm(int level, const char* format, ...) {
  if (format == nullptr) return new LogEvent(level, "");
  std::string text;
  {
    CLocaleScope cLocale;
    va_list args;
    va_start(args, format);
    va_list measure;
    va_copy(measure, args);
    const int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    // A formatter failure (negative length) leaves the text empty.
    if (length > 0) {
      auto buffer = std::make_unique<char[]>(static_cast<std::size_t>(length) + 1);
      std::vsnprintf(buffer.get(), static_cast<std::size_t>(length) + 1, format, args);
      text.assign(buffer.get(), static_cast<std::size_t>(length));
    }
    va_end(args);
  }
  return new LogEvent(level, text);
}
