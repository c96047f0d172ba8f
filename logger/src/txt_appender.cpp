#include <zvLogger/appender.h>

#include "entry_format.h"
#include "text_copy.h"

TxtAppender::TxtAppender(const char* name, const char* fileName)
    : Appender(name), fileName(zv::copyText(fileName)) {
  try {
    zv::openLogFile(file, fileName, std::ios::out | std::ios::app);
  } catch (...) {
    delete[] this->fileName;
    throw;
  }
}

TxtAppender::~TxtAppender() {
  file.close();
  delete[] fileName;
}

void TxtAppender::write(ILogEvent* event) {
  zv::EntryText entry;
  zv::appendTextEntry(entry.text(), event, fieldMask(), zv::kFileStyle);
  zv::writeEntry(file, entry.text());
}
