// The one way the pre-parsers report: a log event sent at once to a logger
// by name (null: the root logger).
#pragma once

#include <zvLogger/event.h>
#include <zvLogger/logger.h>

namespace zv_parser {

template <typename... Args>
void sendDiagnostic(const char* loggerName, int level, const char* format, Args... args) {
  // The event passes to the logger whatever the outcome, which is not looked
  // at. An event that could not be made is not sent: a diagnostic is lost
  // rather than the reading.
  if (ILogEvent* event = newEventFrm(level, format, args...)) sendAndDisposeMsg(loggerName, event);
}

}  // namespace zv_parser
