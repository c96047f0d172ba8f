// Appenders (standard output, text file, XML file) and their factories.
#pragma once

#include <atomic>
#include <cstdarg>
#include <fstream>
#include <mutex>

#include <zvLogger/event.h>
#include <zvLogger/export.h>
#include <zvSystem/sync.h>

class ILogFilter;

// The bits of an appender's field mask, one per part of an event. Other bits
// are kept but have no effect.
struct LogField {
  enum : int {
    Time = 0x01,      // local time of day
    CpuTime = 0x02,   // seconds since library load
    Level = 0x04,     // level name
    ThreadID = 0x08,  // thread id
    Entry = 0x10      // the text
  };
};

class ZV_LOGGER_EXPORT IAppender {
 public:
  virtual ~IAppender() = default;
  virtual void setSynchronised(bool on) = 0;
  // Writes the event when its level passes and the filter lets it through;
  // the event stays with the caller.
  virtual void append(ILogEvent* event) = 0;
  virtual const char* getName() = 0;
  virtual void setFields(int mask) = 0;
  // True when `mask` shares at least one bit with the field mask.
  virtual bool hasField(int mask) = 0;
  virtual void setLevel(int level) = 0;
  // Takes ownership of `filter`; false, with nothing taken, when a filter is
  // set already.
  virtual bool setFilter(ILogFilter* filter) = 0;
};

// The common part of the library's appenders. Construction registers the
// appender under its name and attaches it to the root logger, unless the
// name (in any letter case) is taken; destruction undoes both.
class ZV_LOGGER_EXPORT Appender : public virtual IAppender {
 public:
  Appender(const Appender&) = delete;
  Appender& operator=(const Appender&) = delete;
  ~Appender() override;

  void setSynchronised(bool on) override;
  void append(ILogEvent* event) override;
  const char* getName() override;
  void setFields(int mask) override;
  bool hasField(int mask) override;
  void setLevel(int level) override;
  bool setFilter(ILogFilter* filter) override;

 protected:
  explicit Appender(const char* name);

  // Writes one entry to the destination, ending it with a line feed and a
  // flush.
  virtual void write(ILogEvent* event) = 0;

  int fieldMask() const { return fields.load(std::memory_order_relaxed); }

 private:
  // The settings may change while other threads log through the appender.
  std::atomic<bool> synchronised;
  char* name;
  std::atomic<int> fields;
  std::atomic<int> level;
  ZvHandle mutex;
  std::atomic<ILogFilter*> filter;
  // A filter keeps history, so it never runs on two threads at once, even
  // with every other lock switched off.
  std::recursive_mutex filterLock;
};

// Writes to the process's standard output.
class ZV_LOGGER_EXPORT StdAppender : public Appender {
 public:
  explicit StdAppender(const char* name);
  ~StdAppender() override;

 protected:
  void write(ILogEvent* event) override;
};

// Appends to a text file, one line per entry. A file that cannot be opened
// gives an appender whose entries are dropped.
class ZV_LOGGER_EXPORT TxtAppender : public Appender {
 public:
  TxtAppender(const char* name, const char* fileName);
  ~TxtAppender() override;

 protected:
  void write(ILogEvent* event) override;

 private:
  char* fileName;
  std::fstream file;
};

// Appends one LogItem element per entry to a file, without escaping.
class ZV_LOGGER_EXPORT XmlAppender : public Appender {
 public:
  XmlAppender(const char* name, const char* fileName);
  ~XmlAppender() override;

 protected:
  void write(ILogEvent* event) override;

 private:
  char* fileName;
  std::fstream file;
};

class ZV_LOGGER_EXPORT IAppenderFactory {
 public:
  virtual ~IAppenderFactory() = default;
  // The type name the factory is registered under.
  virtual const char* getName() = 0;
  // A new appender named `name`; the type's further arguments are read from
  // `args`.
  virtual IAppender* create(const char* name, va_list args) = 0;
};

extern "C" {

// An appender made by the factory registered under `type` (case-sensitive),
// or null. "TxtAppender" and "XmlAppender" take the file name as one further
// argument.
ZV_LOGGER_EXPORT IAppender* newAppender(const char* type, const char* name, ...);
// Registers the appender and attaches it to the root logger; false when the
// name is taken.
ZV_LOGGER_EXPORT bool registerAppender(IAppender* appender);
// Unregisters whichever appender holds `appender`'s name and detaches
// `appender` from the root logger; the caller then owns it.
ZV_LOGGER_EXPORT bool releaseAppender(IAppender* appender);
// On success the registry owns `factory`.
ZV_LOGGER_EXPORT bool registerAppenderFactory(IAppenderFactory* factory);
// Removes whichever factory holds `factory`'s name; nothing is deleted.
ZV_LOGGER_EXPORT bool unregisterAppenderFactory(IAppenderFactory* factory);

}  // extern "C"
