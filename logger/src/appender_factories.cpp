#include "appender_factories.h"

namespace zv {

const char* StdAppenderFactory::getName() { return "StdAppender"; }

IAppender* StdAppenderFactory::create(const char* name, va_list) { return new StdAppender(name); }

const char* TxtAppenderFactory::getName() { return "TxtAppender"; }

IAppender* TxtAppenderFactory::create(const char* name, va_list args) {
  return new TxtAppender(name, va_arg(args, const char*));
}

const char* XmlAppenderFactory::getName() { return "XmlAppender"; }

IAppender* XmlAppenderFactory::create(const char* name, va_list args) {
  return new XmlAppender(name, va_arg(args, const char*));
}

}  // namespace zv
