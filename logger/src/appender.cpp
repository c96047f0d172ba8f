#include <zvLogger/appender.h>
#include <zvLogger/filter.h>
#include <zvLogger/logger.h>

#include "library.h"
#include "logger_root.h"
#include "text_copy.h"

Appender::Appender(const char* name)
    : synchronised(true),
      name(zv::copyText(name)),
      fields(0x1F),
      level(0),
      mutex(zvCreateMutex()),
      filter(nullptr) {
  zv::LibraryUse use;
  zv::LoggerRoot* root = use.loggerRoot();
  if (root != nullptr && root->insertAppender(this)) root->root->addAppender(this);
}

Appender::~Appender() {
  {
    zv::LibraryUse use;
    zv::LoggerRoot* root = use.loggerRoot();
    if (root != nullptr && root->eraseAppender(name)) root->root->removeAppender(this);
  }
  delete[] name;
  delete filter.load();
  zvCloseMutex(mutex);
}

void Appender::setSynchronised(bool on) { synchronised.store(on); }

void Appender::append(ILogEvent* event) {
  if (event->getLevel() < level.load()) return;
  ILogEvent* toWrite = event;
  if (filter.load() != nullptr) {
    std::lock_guard<std::recursive_mutex> guard(filterLock);
    toWrite = filter.load()->filter(event);
  }
  if (toWrite == nullptr) return;
  const bool locked = synchronised.load();
  if (locked) zvWaitForMutex(mutex, -1);
  write(toWrite);
  if (locked) zvReleaseMutex(mutex);
  if (toWrite != event) delete toWrite;
}

const char* Appender::getName() { return name; }
void Appender::setFields(int mask) { fields.store(mask); }
bool Appender::hasField(int mask) { return (fields.load() & mask) != 0; }
void Appender::setLevel(int newLevel) { level.store(newLevel); }

bool Appender::setFilter(ILogFilter* newFilter) {
  std::lock_guard<std::recursive_mutex> guard(filterLock);
  ILogFilter* none = nullptr;
  return filter.compare_exchange_strong(none, newFilter);
}
