#include <cstdarg>

#include <zvLogger/appender.h>
#include <zvLogger/logger.h>

#include "appender_creator.h"
#include "boundary.h"
#include "library.h"
#include "logger_root.h"

IAppender* newAppender(const char* type, const char* name, ...) {
  if (type == nullptr) return nullptr;
  zv::LibraryUse use;
  zv::AppenderCreator* creator = use.creator();
  IAppenderFactory* factory = creator == nullptr ? nullptr : creator->find(type);
  if (factory == nullptr) return nullptr;
  va_list args;
  va_start(args, name);
  IAppender* appender = zv::failsQuietly([&] { return factory->create(name, args); }, nullptr);
  va_end(args);
  return appender;
}

bool registerAppender(IAppender* appender) {
  zv::LibraryUse use;
  zv::LoggerRoot* root = use.loggerRoot();
  if (root == nullptr) return false;
  return zv::failsQuietly([&] { return root->enterAppender(appender); }, false);
}

bool releaseAppender(IAppender* appender) {
  zv::LibraryUse use;
  zv::LoggerRoot* root = use.loggerRoot();
  if (root == nullptr || !root->eraseAppender(appender->getName())) return false;
  return root->root->removeAppender(appender);
}

bool registerAppenderFactory(IAppenderFactory* factory) {
  zv::LibraryUse use;
  zv::AppenderCreator* creator = use.creator();
  return creator != nullptr && zv::failsQuietly([&] { return creator->insert(factory); }, false);
}

bool unregisterAppenderFactory(IAppenderFactory* factory) {
  zv::LibraryUse use;
  zv::AppenderCreator* creator = use.creator();
  return creator != nullptr && creator->erase(factory);
}
