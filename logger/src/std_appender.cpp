#include <iostream>

#include <zvLogger/appender.h>

#include "entry_format.h"

StdAppender::StdAppender(const char* name) : Appender(name) {}

StdAppender::~StdAppender() = default;

void StdAppender::write(ILogEvent* event) {
  zv::EntryText entry;
  zv::appendTextEntry(entry.text(), event, fieldMask(), zv::kConsoleStyle);
  zv::writeEntry(std::cout, entry.text());
}
