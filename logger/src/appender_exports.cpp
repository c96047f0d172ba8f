#include <cstdarg>

#include <zvLogger/appender.h>
#include <zvLogger/logger.h>

#include "appender_creator.h"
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
  IAppender* appender = factory->create(name, args);
  va_end(args);
  return appender;
}

bool registerAppender(IAppender* appender) {
  zv::LibraryUse use;
  zv::LoggerRoot* root = use.loggerRoot();
  if (root == nullptr || !root->insertAppender(appender)) return false;
  root->root->addAppender(appender);
  return true;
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
  return creator != nullptr && creator->insert(factory);
}

bool unregisterAppenderFactory(IAppenderFactory* factory) {
  zv::LibraryUse use;
  zv::AppenderCreator* creator = use.creator();
  return creator != nullptr && creator->erase(factory);
}
