// The process's one table of buses by name.
#pragma once

#include <cstring>
#include <map>

#include <zvSystem/eventbus.h>

#include "framework_mutex.h"

namespace sys::eventbus {

// Made on first use and never destroyed, so neither are the buses in it: a
// dispatcher still delivering while the process exits finds its bus, the
// table and the mutexes it uses all in place.
class EventBusManager {
 public:
  static EventBusManager* getInstance();

  // The bus of that name, made (and its dispatcher launched) on first
  // request. The table stays locked across the making, so threads asking
  // for a new name together all get the same bus.
  IEventBus* getEventBus(const char* name);
  bool isEventBus(const char* name);
  // Forgets the entry under the bus's name; called by the bus's destructor.
  void removeEventBus(IEventBus* bus);

 private:
  // Byte by byte as unsigned values; a null name would come first.
  struct NameOrder {
    bool operator()(const char* a, const char* b) const {
      if (!a || !b) return !a && b;
      return std::strcmp(a, b) < 0;
    }
  };

  EventBusManager() = default;
  virtual ~EventBusManager() = default;

  OwnedMutex mutex_;
  // Keyed by each bus's own name string.
  std::map<const char*, IEventBus*, NameOrder> buses_;
};

}  // namespace sys::eventbus
