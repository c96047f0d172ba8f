#include "logger_root.h"

#include <memory>

#include "clock.h"
#include "library.h"

namespace zv {
namespace {

constexpr char kRootName[] = "zvROOT";

}  // namespace

LoggerRoot::LoggerRoot() : mutex(nullptr), synchronise(true), beginClock(0), root(nullptr) {
  markLoad();
  beginClock = zv::beginClock();
  mutex = zvCreateMutex();
  publish(this);
  root = new Logger(kRootName);
}

LoggerRoot::~LoggerRoot() {
  reset();
  delete root;
  root = nullptr;
  zvCloseMutex(mutex);
}

LoggerRoot::Lock::Lock(LoggerRoot& root) : mutex_(root.synchronise.load() ? root.mutex : nullptr) {
  if (mutex_ != nullptr) zvWaitForMutex(mutex_, -1);
}

LoggerRoot::Lock::~Lock() {
  if (mutex_ != nullptr) zvReleaseMutex(mutex_);
}

bool LoggerRoot::reset() {
  Lock lock(*this);
  // The new root logger and its registry entry are made before anything is
  // deleted, and nothing after allocates: a reset is done whole or not at all.
  decltype(loggers) entry;
  std::unique_ptr<Logger> fresh;
  try {
    entry.emplace(kRootName, nullptr);
    fresh.reset(new Logger(kRootName, Logger::Unregistered{}));
  } catch (...) {
    return false;
  }
  while (!appenders.empty()) {
    IAppender* appender = appenders.begin()->second;
    appenders.erase(appenders.begin());
    for (Logger* logger : liveLoggers) logger->forget(appender);
    delete appender;
  }
  while (!loggers.empty()) {
    ILogger* logger = loggers.begin()->second;
    loggers.erase(loggers.begin());
    delete logger;
  }
  auto node = entry.extract(entry.begin());
  node.key() = fresh->getName();
  node.mapped() = fresh.get();
  loggers.insert(std::move(node));
  root = fresh.release();
  return true;
}

ILogger* LoggerRoot::findLogger(const char* name) {
  const auto found = loggers.find(name);
  return found == loggers.end() ? nullptr : found->second;
}

bool LoggerRoot::insertLogger(ILogger* logger) {
  return loggers.emplace(logger->getName(), logger).second;
}

bool LoggerRoot::eraseLogger(const char* name) { return loggers.erase(name) != 0; }

bool LoggerRoot::insertAppender(IAppender* appender) {
  return appenders.emplace(appender->getName(), appender).second;
}

bool LoggerRoot::enterAppender(IAppender* appender) {
  if (!insertAppender(appender)) return false;
  try {
    root->addAppender(appender);
  } catch (...) {
    eraseAppender(appender->getName());
    throw;
  }
  return true;
}

bool LoggerRoot::eraseAppender(const char* name) { return appenders.erase(name) != 0; }

}  // namespace zv
