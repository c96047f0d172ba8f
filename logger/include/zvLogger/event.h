// Log events: the unit a caller hands to the loggers and appenders.
#pragma once

#include <cstdint>
#include <string>

#include <zvLogger/export.h>

// The level of an event. Any int is accepted; only these four have a printed
// name. Thresholds compare levels as signed integers.
enum LogLevel : int {
  INFO = 0,
  WARNING = 1,
  ERROR = 2,
  FATAL_ERROR = 3
};

class ZV_LOGGER_EXPORT ILogEvent {
 public:
  virtual ~ILogEvent() = default;
  // A new event with all five fields copied; the caller owns it.
  virtual ILogEvent* clone() = 0;
  virtual int getThreadId() = 0;
  // Seconds between library load and the event's construction.
  virtual double getCpuTime() = 0;
  // Wall-clock time of construction, seconds since the epoch.
  virtual std::int64_t getTime() = 0;
  // Never null; valid until the text changes or the event is deleted.
  virtual const char* getText() = 0;
  virtual int getLevel() = 0;
  virtual void setText(const std::string& text) = 0;
  // Each append adds to the end of the text and returns the event itself.
  virtual ILogEvent& append(const std::string& text) = 0;
  virtual ILogEvent& append(const char* text) = 0;
  virtual ILogEvent& append(int value) = 0;
  virtual ILogEvent& append(long value) = 0;
  // Formatted as "%.16g" would in the C locale, whatever the process locale.
  virtual ILogEvent& append(double value) = 0;
};

class ZV_LOGGER_EXPORT LogEvent : public virtual ILogEvent {
 public:
  // Stamps the thread id, the seconds since load and the time of day now.
  // `text` must not be null.
  LogEvent(int level, const char* text);
  LogEvent(int level, const std::string& text);
  // Copies every field; nothing is stamped anew.
  LogEvent(const LogEvent& other);
  LogEvent& operator=(const LogEvent&) = delete;
  ~LogEvent() override;

  ILogEvent* clone() override;
  int getThreadId() override;
  double getCpuTime() override;
  std::int64_t getTime() override;
  const char* getText() override;
  int getLevel() override;
  void setText(const std::string& text) override;
  ILogEvent& append(const std::string& text) override;
  ILogEvent& append(const char* text) override;
  ILogEvent& append(int value) override;
  ILogEvent& append(long value) override;
  ILogEvent& append(double value) override;

 private:
  void stamp();

  int threadId;
  double cpuTime;
  std::int64_t time;
  std::string text;
  int level;
};

extern "C" {

// A new event with a copy of `text`; the caller owns it until it is sent.
ZV_LOGGER_EXPORT ILogEvent* newEventStr(int level, const std::string& text);
// A new event whose text is `format` formatted printf-style with the
// arguments, however long. A null format gives the empty text.
ZV_LOGGER_EXPORT ILogEvent* newEventFrm(int level, const char* format, ...);

}  // extern "C"
