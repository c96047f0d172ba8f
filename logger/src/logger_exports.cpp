#include <zvLogger/logger.h>

#include "clock.h"
#include "library.h"
#include "logger_root.h"

ILogger* getLogger(const char* name) {
  zv::LibraryUse use;
  zv::LoggerRoot* root = use.loggerRoot();
  if (root == nullptr) return nullptr;
  if (name == nullptr) return root->root;
  if (ILogger* found = root->findLogger(name)) return found;
  return new Logger(name);
}

bool registerLogger(ILogger* logger) {
  zv::LibraryUse use;
  zv::LoggerRoot* root = use.loggerRoot();
  return root != nullptr && root->insertLogger(logger);
}

bool releaseLogger(ILogger* logger) {
  zv::LibraryUse use;
  zv::LoggerRoot* root = use.loggerRoot();
  return root != nullptr && root->eraseLogger(logger->getName());
}

bool resetLoggers() {
  zv::LibraryUse use;
  if (zv::LoggerRoot* root = use.loggerRoot()) root->reset();
  return true;
}

bool sincroniseLoggers(bool on) {
  zv::LibraryUse use;
  if (zv::LoggerRoot* root = use.loggerRoot()) root->synchronise.store(on);
  return true;
}

int getBeginTime() { return zv::beginClock(); }

bool sendAndDisposeMsg(const char* loggerName, ILogEvent* event) {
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
  return logger->sendAndDispose(event);
}
