#include <iostream>
#include <string>

#include <zvLogger/appender.h>

#include "entry_format.h"

StdAppender::StdAppender(const char* name) : Appender(name) {}

StdAppender::~StdAppender() = default;

void StdAppender::write(ILogEvent* event) {
  std::string entry;
  entry.reserve(256);
  zv::appendTextEntry(entry, event, fieldMask(), zv::kConsoleStyle);
  zv::writeEntry(std::cout, entry);
}
