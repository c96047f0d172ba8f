// The process-wide registries of loggers and appenders, the root logger and
// the global logging mutex.
#pragma once

#include <atomic>
#include <map>
#include <set>

#include <zvLogger/appender.h>
#include <zvLogger/logger.h>
#include <zvLogger/names.h>
#include <zvSystem/sync.h>

namespace zv {

class LoggerRoot {
 public:
  LoggerRoot();
  // reset(), then deletes the root logger that reset made and closes the
  // global mutex.
  virtual ~LoggerRoot();
  LoggerRoot(const LoggerRoot&) = delete;
  LoggerRoot& operator=(const LoggerRoot&) = delete;

  // Deletes every registered appender, then every registered logger, then
  // makes a new root logger; under the global mutex while synchronise is on.
  // False, with nothing changed, when the new root logger cannot be made.
  bool reset();

  // Holds the global mutex for its scope when synchronise was on at entry:
  // exactly one release for the one wait, whatever synchronise does meanwhile.
  class Lock {
   public:
    explicit Lock(LoggerRoot& root);
    ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    ZvHandle mutex_;
  };

  // The registry maps keep the objects' own name texts as keys; an insert
  // under a present key changes nothing and returns false.
  ILogger* findLogger(const char* name);
  bool insertLogger(ILogger* logger);
  bool eraseLogger(const char* name);
  bool insertAppender(IAppender* appender);
  // insertAppender, then attaches `appender` to the root logger: it is
  // registered and attached, or neither (what the attaching throws is let
  // out).
  bool enterAppender(IAppender* appender);
  // Removes whichever appender is registered under `name`.
  bool eraseAppender(const char* name);

  // Every Logger of the library that exists, registered or not, so that an
  // appender deleted by reset() is taken off loggers that outlive it.
  void bornLogger(Logger* logger) { liveLoggers.insert(logger); }
  void diedLogger(Logger* logger) { liveLoggers.erase(logger); }

  ZvHandle mutex;
  std::atomic<bool> synchronise;
  int beginClock;
  std::map<const char*, IAppender*, NoCaseLess> appenders;
  std::map<const char*, ILogger*, NoCaseLess> loggers;
  ILogger* root;

 private:
  std::set<Logger*> liveLoggers;
};

}  // namespace zv
