#include <zvLogger/appender.h>
#include <zvLogger/filter.h>
#include <zvLogger/logger.h>

#include <memory>
#include <new>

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
  // An appender that cannot be made whole is not made: it is registered and
  // attached to the root logger, or neither, and leaves nothing behind.
  try {
    if (mutex == nullptr) throw std::bad_alloc();
    zv::LibraryUse use;
    zv::LoggerRoot* root = use.loggerRoot();
    if (root != nullptr) root->enterAppender(this);
  } catch (...) {
    zvCloseMutex(mutex);
    delete[] this->name;
    throw;
  }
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

namespace {

// Holds an appender's mutex for one write, when it is to be held.
class WriteHold {
 public:
  WriteHold(ZvHandle mutex, bool locked) : mutex_(locked ? mutex : nullptr) {
    if (mutex_ != nullptr) zvWaitForMutex(mutex_, -1);
  }
  ~WriteHold() {
    if (mutex_ != nullptr) zvReleaseMutex(mutex_);
  }
  WriteHold(const WriteHold&) = delete;
  WriteHold& operator=(const WriteHold&) = delete;

 private:
  ZvHandle mutex_;
};

}  // namespace

void Appender::append(ILogEvent* event) {
  if (event->getLevel() < level.load()) return;
  // An entry that cannot be written (memory running out, a stream that
  // throws) is dropped; the mutex is given back and the event stays the
  // caller's.
  try {
    ILogEvent* toWrite = event;
    if (filter.load() != nullptr) {
      std::lock_guard<std::recursive_mutex> guard(filterLock);
      toWrite = filter.load()->filter(event);
    }
    if (toWrite == nullptr) return;
    // The filter's own event goes after writing.
    const std::unique_ptr<ILogEvent> made(toWrite != event ? toWrite : nullptr);
    const WriteHold hold(mutex, synchronised.load());
    write(toWrite);
  } catch (...) {
  }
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
