#include <zvLogger/appender.h>
#include <zvLogger/logger.h>

#include <memory>

#include "library.h"
#include "logger_root.h"
#include "text_copy.h"

Logger::Logger(const char* name) : name(zv::copyText(name)) {
  zv::LibraryUse use;
  zv::LoggerRoot* root = use.loggerRoot();
  if (root == nullptr) return;
  try {
    root->bornLogger(this);
    root->insertLogger(this);
  } catch (...) {
    // A logger that cannot be made leaves nothing behind.
    root->diedLogger(this);
    delete[] this->name;
    throw;
  }
}

Logger::Logger(const char* name, Unregistered) : name(zv::copyText(name)) {
  zv::LibraryUse use;
  zv::LoggerRoot* root = use.loggerRoot();
  if (root == nullptr) return;
  try {
    root->bornLogger(this);
  } catch (...) {
    delete[] this->name;
    throw;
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
  for (const auto& [appenderName, appender] : appenders) {
    // An appender that fails (a host's that throws) loses its entry; the
    // others still get theirs.
    try {
      appender->append(event);
    } catch (...) {
    }
  }
  return true;
}

bool Logger::sendAndDispose(ILogEvent* event) {
  // Deleted whatever an override of send does.
  const std::unique_ptr<ILogEvent> disposed(event);
  return send(event);
}
