#include <zvLogger/appender.h>

#include "entry_format.h"
#include "text_copy.h"

XmlAppender::XmlAppender(const char* name, const char* fileName)
    : Appender(name), fileName(zv::copyText(fileName)) {
  try {
    zv::openLogFile(file, fileName, std::ios::in | std::ios::out | std::ios::app);
  } catch (...) {
    delete[] this->fileName;
    throw;
  }
}

XmlAppender::~XmlAppender() {
  file.close();
  delete[] fileName;
}

void XmlAppender::write(ILogEvent* event) {
  const int fields = fieldMask();
  zv::EntryText text;
  std::pmr::string& entry = text.text();
  entry += "\n<LogItem>";
  if (fields & LogField::Time) {
    entry += "\n  <Time>";
    zv::appendTimeOfDay(entry, event->getTime());
    entry += "</Time>";
  }
  if (fields & LogField::CpuTime) {
    entry += "\n  <CpuTime>";
    zv::appendCpuTime(entry, event->getCpuTime());
    entry += "</CpuTime>";
  }
  if (fields & LogField::ThreadID) {
    entry += "\n  <ThreadID>";
    zv::appendThreadId(entry, event->getThreadId());
    entry += "</ThreadID>";
  }
  if (fields & LogField::Level) {
    entry += "\n  <Level>";
    zv::appendLevelName(entry, event->getLevel());
    entry += "</Level>";
  }
  if (fields & LogField::Entry) {
    entry += "\n  <Entry>";
    entry += event->getText();
    entry += "</Entry>";
  }
  entry += "\n</LogItem>";
  zv::writeEntry(file, entry);
}
