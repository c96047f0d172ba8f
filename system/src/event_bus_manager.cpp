#include "event_bus_manager.h"

#include "boundary.h"
#include "event_bus.h"

namespace sys::eventbus {

EventBusManager* EventBusManager::getInstance() {
  // Initialised once however many threads arrive first; never deleted.
  static EventBusManager* manager = new EventBusManager;
  return manager;
}

IEventBus* EventBusManager::getEventBus(const char* name) {
  MutexHold hold(mutex_.handle(), -1);
  auto found = buses_.find(name);
  if (found != buses_.end()) return found->second;
  // The table's entry is made before the bus, whose thread starts at once:
  // a bus is never made that the table could not then hold.
  decltype(buses_) entry;
  entry.emplace(name, nullptr);
  IEventBus* bus = new EventBus(name);
  auto node = entry.extract(entry.begin());
  node.key() = bus->getName();
  node.mapped() = bus;
  buses_.insert(std::move(node));
  return bus;
}

bool EventBusManager::isEventBus(const char* name) {
  MutexHold hold(mutex_.handle(), -1);
  return buses_.count(name) != 0;
}

void EventBusManager::removeEventBus(IEventBus* bus) {
  MutexHold hold(mutex_.handle(), -1);
  buses_.erase(bus->getName());
}

}  // namespace sys::eventbus

using sys::eventbus::EventBusManager;
using sys::eventbus::IEventBus;

IEventBus* zvGetEventBus(const char* name) {
  if (!name) return nullptr;
  return zv::failsQuietly([&] { return EventBusManager::getInstance()->getEventBus(name); }, nullptr);
}

bool zvIsEventBus(const char* name) {
  if (!name) return false;
  return EventBusManager::getInstance()->isEventBus(name);
}
