// The registry of appender factories, keyed case-sensitively by type name.
#pragma once

#include <map>

#include <zvLogger/appender.h>
#include <zvLogger/names.h>

namespace zv {

class AppenderCreator {
 public:
  // Registers the factories of "StdAppender", "TxtAppender" and
  // "XmlAppender", in this order.
  AppenderCreator();
  // Deletes every registered factory, the host's included, in key order.
  virtual ~AppenderCreator();
  AppenderCreator(const AppenderCreator&) = delete;
  AppenderCreator& operator=(const AppenderCreator&) = delete;

  IAppenderFactory* find(const char* type);
  // On success the registry owns `factory`.
  bool insert(IAppenderFactory* factory);
  // Removes whichever factory holds `factory`'s name; deletes nothing.
  bool erase(IAppenderFactory* factory);

 private:
  // Keyed by each factory's own name text.
  std::map<const char*, IAppenderFactory*, CaseLess> factories;
};

}  // namespace zv
