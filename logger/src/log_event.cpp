#include <ctime>

#include <zvLogger/event.h>
#include <zvSystem/thread.h>

#include "clock.h"
#include "number_format.h"

LogEvent::LogEvent(int level, const char* text) : text(text), level(level) { stamp(); }

LogEvent::LogEvent(int level, const std::string& text) : text(text), level(level) { stamp(); }

LogEvent::LogEvent(const LogEvent& other)
    : ILogEvent(),
      threadId(other.threadId),
      cpuTime(other.cpuTime),
      time(other.time),
      text(other.text),
      level(other.level) {}

LogEvent::~LogEvent() = default;

void LogEvent::stamp() {
  // Subtracted in 64 bits: the monotonic clock's milliseconds overflow 32.
  cpuTime = static_cast<double>(zv::monotonicMillis() - zv::loadMillis()) / 1000.0;
  time = static_cast<std::int64_t>(std::time(nullptr));
  threadId = zvGetCurrentThreadId();
}

ILogEvent* LogEvent::clone() { return new LogEvent(*this); }
int LogEvent::getThreadId() { return threadId; }
double LogEvent::getCpuTime() { return cpuTime; }
std::int64_t LogEvent::getTime() { return time; }
const char* LogEvent::getText() { return text.c_str(); }
int LogEvent::getLevel() { return level; }

void LogEvent::setText(const std::string& newText) {
  if (&newText != &text) text = newText;
}

ILogEvent& LogEvent::append(const std::string& more) {
  text += more;
  return *this;
}

ILogEvent& LogEvent::append(const char* more) {
  text += more;
  return *this;
}

ILogEvent& LogEvent::append(int value) {
  zv::appendDecimal(text, value);
  return *this;
}

ILogEvent& LogEvent::append(long value) {
  zv::appendDecimal(text, value);
  return *this;
}

ILogEvent& LogEvent::append(double value) {
  zv::appendGeneral(text, value, 16);
  return *this;
}
