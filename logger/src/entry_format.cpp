#include "entry_format.h"

#include <cmath>
#include <cstring>
#include <ctime>
#include <iterator>

#include <zvLogger/appender.h>

#include "number_format.h"

namespace zv {
namespace {

const char* const kLevelNames[] = {"INFO", "WARNING", "ERROR", "FATAL ERROR"};

}  // namespace

void* EntryText::StackSpace::do_allocate(std::size_t bytes, std::size_t alignment) {
  if (!taken_ && bytes <= kSize && alignment <= alignof(std::max_align_t)) {
    taken_ = true;
    return block_;
  }
  return std::pmr::new_delete_resource()->allocate(bytes, alignment);
}

void EntryText::StackSpace::do_deallocate(void* block, std::size_t bytes, std::size_t alignment) {
  if (block == block_) {
    taken_ = false;
  } else {
    std::pmr::new_delete_resource()->deallocate(block, bytes, alignment);
  }
}

void appendLevelName(std::pmr::string& out, int level) {
  if (level >= 0 && level < static_cast<int>(std::size(kLevelNames))) {
    out += kLevelNames[level];
  } else {
    appendDecimal(out, level);
  }
}

void appendTimeOfDay(std::pmr::string& out, std::int64_t time) {
  // Entries come many to a second: each thread keeps the last second it
  // converted, and the zone it converted it in (tzset replaces these
  // globals), so a host that switches zones sees the new one at once. Plain
  // data only, so it stays valid while the process exits.
  struct Cached {
    std::int64_t time;
    const char* standardName;
    const char* daylightName;
    long offset;
    int daylightRule;
    bool valid;
    char text[9];
  };
  // Initial-exec: read on every entry, so no call into the dynamic loader.
  static __thread Cached cached __attribute__((tls_model("initial-exec")));
  const char* const standardName = tzname[0];
  const char* const daylightName = tzname[1];
  const long offset = timezone;
  const int daylightRule = daylight;
  if (!cached.valid || cached.time != time || cached.standardName != standardName ||
      cached.daylightName != daylightName || cached.offset != offset ||
      cached.daylightRule != daylightRule) {
    const std::time_t value = static_cast<std::time_t>(time);
    std::tm local{};
    char buffer[128];
    if (localtime_r(&value, &local) == nullptr ||
        std::strftime(buffer, sizeof buffer, "%H:%M:%S", &local) != 8) {
      // A time the calendar cannot hold keeps the field's width.
      out += "--:--:--";
      return;
    }
    std::memcpy(cached.text, buffer, 9);
    cached.time = time;
    // Read again: the first conversion of the process sets the zone up.
    cached.standardName = tzname[0];
    cached.daylightName = tzname[1];
    cached.offset = timezone;
    cached.daylightRule = daylight;
    cached.valid = true;
  }
  out.append(cached.text, 8);
}

void appendCpuTime(std::pmr::string& out, double seconds) {
  // Events stamp whole milliseconds. Below 1000 s such a time has at most six
  // significant digits, all of which the general format prints exactly, so
  // it is written from the milliseconds, without the general double formatter.
  if (seconds >= 0 && seconds < 1000 && !std::signbit(seconds)) {
    // Rounded to the nearest millisecond; whether that is the time exactly
    // is checked next.
    const long millis = static_cast<long>(seconds * 1000 + 0.5);
    if (static_cast<double>(millis) / 1000.0 == seconds) {
      appendDecimal(out, millis / 1000);
      const int fraction = static_cast<int>(millis % 1000);
      if (fraction != 0) {
        char digits[4] = {'.', static_cast<char>('0' + fraction / 100),
                          static_cast<char>('0' + fraction / 10 % 10), static_cast<char>('0' + fraction % 10)};
        std::size_t length = 4;
        while (digits[length - 1] == '0') --length;
        out.append(digits, length);
      }
      return;
    }
  }
  appendGeneral(out, seconds, 6);
}

void appendThreadId(std::pmr::string& out, int threadId) { appendDecimal(out, threadId); }

const TextStyle kConsoleStyle = {"( ", " s )\t", "\n"};
const TextStyle kFileStyle = {"(", " s)\t", ""};

void appendTextEntry(std::pmr::string& out, ILogEvent* event, int fieldMask, const TextStyle& style) {
  if (fieldMask & LogField::Level) {
    appendLevelName(out, event->getLevel());
    out += ":\t";
  }
  if (fieldMask & LogField::ThreadID) {
    out += '[';
    appendThreadId(out, event->getThreadId());
    out += "]\t";
  }
  if (fieldMask & LogField::Time) {
    appendTimeOfDay(out, event->getTime());
    out += '\t';
  }
  if (fieldMask & LogField::CpuTime) {
    out += style.cpuOpen;
    appendCpuTime(out, event->getCpuTime());
    out += style.cpuClose;
  }
  if (fieldMask & LogField::Entry) {
    out += event->getText();
    out += style.entryEnd;
  }
}

void openLogFile(std::fstream& file, const char* name, std::ios::openmode mode) {
  // Unbuffered, so that a write the system refuses (a full disk) leaves no
  // bytes pending in the stream that a later flush or the close would write
  // again after other entries.
  file.rdbuf()->pubsetbuf(nullptr, 0);
  file.open(name, mode);
}

void writeEntry(std::ostream& stream, std::pmr::string& entry) {
  // A stream that failed to open or to write drops every entry from then on.
  if (!stream.good()) return;
  entry += '\n';
  // Straight to the buffer: one entry is one write and one flush, without
  // the stream's per-call bookkeeping.
  std::streambuf* buffer = stream.rdbuf();
  const auto size = static_cast<std::streamsize>(entry.size());
  bool written = false;
  try {
    written = buffer->sputn(entry.data(), size) == size && buffer->pubsync() == 0;
  } catch (...) {
  }
  if (written) return;
  // Failed, and nothing more: a stream whose exception mask asks for it
  // would throw from here into the caller's logging.
  try {
    stream.setstate(std::ios::badbit);
  } catch (...) {
  }
}

}  // namespace zv
