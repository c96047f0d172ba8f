#include <zvLogger/appender.h>
#include <zvLogger/logger.h>

#include "library.h"
#include "logger_root.h"
#include "text_copy.h"

Logger::Logger(const char* name) : name(zv::copyText(name)) {
  zv::LibraryUse use;
  if (zv::LoggerRoot* root = use.loggerRoot()) {
    root->bornLogger(this);
    root->insertLogger(this);
  }
}

Logger::~Logger() {
  {
    zv::LibraryUse use;
    if (zv::LoggerRoot* root = use.loggerRoot()) {
      root->eraseLogger(name);
      root->diedLogger(this);
    }
  }
  delete[] name;
}

const char* Logger::getName() { return name; }

bool Logger::addAppender(IAppender* appender) {
  return appenders.emplace(appender->getName(), appender).second;
}

bool Logger::removeAppender(IAppender* appender) { return appenders.erase(appender->getName()) != 0; }

void Logger::forget(IAppender* appender) {
  for (auto it = appenders.begin(); it != appenders.end();) {
    it = it->second == appender ? appenders.erase(it) : std::next(it);
  }
}

bool Logger::send(ILogEvent* event) {
  for (const auto& [appenderName, appender] : appenders) appender->append(event);
  return true;
}

bool Logger::sendAndDispose(ILogEvent* event) {
  const bool result = send(event);
  delete event;
  return result;
}
