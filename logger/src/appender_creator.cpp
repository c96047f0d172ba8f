#include "appender_creator.h"

#include "appender_factories.h"
#include "library.h"

namespace zv {

AppenderCreator::AppenderCreator() {
  publish(this);
  insert(new StdAppenderFactory);
  insert(new TxtAppenderFactory);
  insert(new XmlAppenderFactory);
}

AppenderCreator::~AppenderCreator() {
  while (!factories.empty()) {
    IAppenderFactory* factory = factories.begin()->second;
    factories.erase(factories.begin());
    delete factory;
  }
}

IAppenderFactory* AppenderCreator::find(const char* type) {
  const auto found = factories.find(type);
  return found == factories.end() ? nullptr : found->second;
}

bool AppenderCreator::insert(IAppenderFactory* factory) {
  return factories.emplace(factory->getName(), factory).second;
}

bool AppenderCreator::erase(IAppenderFactory* factory) {
  return factories.erase(factory->getName()) != 0;
}

}  // namespace zv
