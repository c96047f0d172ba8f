// The factories of the library's own appenders.
#pragma once

#include <zvLogger/appender.h>

namespace zv {

class StdAppenderFactory : public virtual IAppenderFactory {
 public:
  const char* getName() override;
  // Reads no argument.
  IAppender* create(const char* name, va_list args) override;
};

class TxtAppenderFactory : public virtual IAppenderFactory {
 public:
  const char* getName() override;
  // Reads one const char* file name.
  IAppender* create(const char* name, va_list args) override;
};

class XmlAppenderFactory : public virtual IAppenderFactory {
 public:
  const char* getName() override;
  // Reads one const char* file name.
  IAppender* create(const char* name, va_list args) override;
};

}  // namespace zv
