#include <zvLogger/logger.h>

#include "boundary.h"
#include "clock.h"
#include "library.h"
#include "logger_root.h"

ILogger* getLogger(const char* name) {
  zv::LibraryUse use;
  zv::LoggerRoot* root = use.loggerRoot();
  if (root == nullptr) return nullptr;
  if (name == nullptr) return root->root;
  if (ILogger* found = root->findLogger(name)) return found;
  return zv::failsQuietly([&]() -> ILogger* { return new Logger(name); }, nullptr);
}

bool registerLogger(ILogger* logger) {
  zv::LibraryUse use;
  zv::LoggerRoot* root = use.loggerRoot();
  return root != nullptr && zv::failsQuietly([&] { return root->insertLogger(logger); }, false);
}

bool releaseLogger(ILogger* logger) {
  zv::LibraryUse use;
  zv::LoggerRoot* root = use.loggerRoot();
  return root != nullptr && root->eraseLogger(logger->getName());
}

bool resetLoggers() {
  zv::LibraryUse use;
  zv::LoggerRoot* root = use.loggerRoot();
  return root == nullptr || root->reset();
}

bool sincroniseLoggers(bool on) {
  zv::LibraryUse use;
  if (zv::LoggerRoot* root = use.loggerRoot()) root->synchronise.store(on);
  return true;
}

int getBeginTime() { return zv::beginClock(); }

bool sendAndDisposeMsg(const char* loggerName, ILogEvent* event) {
  // A caller whose event could not be made (newEventFrm gave null) has
  // nothing to send.
  if (event == nullptr) return false;
  zv::LibraryUse use;
  zv::LoggerRoot* root = use.loggerRoot();
  if (root == nullptr) {
    delete event;
    return false;
  }
  zv::LoggerRoot::Lock lock(*root);
  ILogger* logger = loggerName == nullptr ? root->root : root->findLogger(loggerName);
  if (logger == nullptr) {
    delete event;
    return false;
  }
  // The library's loggers throw nothing; a host's logger that throws has
  // the event, which it may or may not have deleted.
  return zv::failsQuietly([&] { return logger->sendAndDispose(event); }, false);
}
