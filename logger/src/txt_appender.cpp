#include <string>

#include <zvLogger/appender.h>

#include "entry_format.h"
#include "text_copy.h"

TxtAppender::TxtAppender(const char* name, const char* fileName)
    : Appender(name), fileName(zv::copyText(fileName)) {
  zv::openLogFile(file, fileName, std::ios::out | std::ios::app);
}

TxtAppender::~TxtAppender() {
  file.close();
  delete[] fileName;
}

void TxtAppender::write(ILogEvent* event) {
  std::string entry;
  entry.reserve(256);
  zv::appendTextEntry(entry, event, fieldMask(), zv::kFileStyle);
  zv::writeFileEntry(file, entry);
}
