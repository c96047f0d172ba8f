// Loggers, the logger registry with its root logger "zvROOT", and the
// sending path.
#pragma once

#include <map>

#include <zvLogger/event.h>
#include <zvLogger/export.h>
#include <zvLogger/names.h>

class IAppender;
namespace zv {
class LoggerRoot;
}

// A named, flat fan-out point: every event it is given goes to each attached
// appender, on the caller's thread, in ascending appender-name order.
class ZV_LOGGER_EXPORT ILogger {
 public:
  virtual ~ILogger() = default;
  virtual const char* getName() = 0;
  // False, with the attached one left in place, when an appender of that
  // name is attached already. The logger never owns its appenders.
  virtual bool addAppender(IAppender* appender) = 0;
  // Removes whichever appender is attached under `appender`'s name.
  virtual bool removeAppender(IAppender* appender) = 0;
  // The event stays with the caller.
  virtual bool send(ILogEvent* event) = 0;
  // send(), then deletes the event.
  virtual bool sendAndDispose(ILogEvent* event) = 0;
};

class ZV_LOGGER_EXPORT Logger : public virtual ILogger {
 public:
  // Registers under `name` (not null) unless that name, in any letter case,
  // is registered already; nothing reports a clash.
  explicit Logger(const char* name);
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;
  // Removes whichever logger is registered under this name. Attached
  // appenders are neither told nor deleted.
  ~Logger() override;

  const char* getName() override;
  bool addAppender(IAppender* appender) override;
  bool removeAppender(IAppender* appender) override;
  bool send(ILogEvent* event) override;
  bool sendAndDispose(ILogEvent* event) override;

 private:
  friend class zv::LoggerRoot;

  // For the logger root, which enters it in the registry itself.
  struct Unregistered {};
  Logger(const char* name, Unregistered);

  // Takes `appender` off this logger when it is attached as itself.
  void forget(IAppender* appender);

  char* name;
  // Keyed by each appender's own name text, valid while the appender lives.
  std::map<const char*, IAppender*, zv::NoCaseLess> appenders;
};

extern "C" {

// The root logger for null; else the logger of that name (any letter case),
// made and registered when absent. It stays with the registry.
ZV_LOGGER_EXPORT ILogger* getLogger(const char* name);
// False when a logger of that name is registered already.
ZV_LOGGER_EXPORT bool registerLogger(ILogger* logger);
// Removes whichever logger is registered under `logger`'s name; the caller
// then owns `logger`.
ZV_LOGGER_EXPORT bool releaseLogger(ILogger* logger);
// Deletes every registered appender and logger and makes a new root logger.
ZV_LOGGER_EXPORT bool resetLoggers();
// Switches the global logging mutex on or off.
ZV_LOGGER_EXPORT bool sincroniseLoggers(bool on);
// The clock reading, in milliseconds, taken when the library was loaded.
ZV_LOGGER_EXPORT int getBeginTime();
// Hands `event` to the logger of that name (null: the root logger), which
// writes it to its appenders; the event is deleted in every case. False when
// no logger has that name.
ZV_LOGGER_EXPORT bool sendAndDisposeMsg(const char* loggerName, ILogEvent* event);

}  // extern "C"
