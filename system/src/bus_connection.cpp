#include "bus_connection.h"

#include <cstdint>
#include <vector>

#include "boundary.h"
#include "delivery_scope.h"

namespace sys::eventbus {

BusConnection::~BusConnection() { close(); }

int BusConnection::changeWait() {
  // A listener changing this connection from inside a delivery to it holds
  // the connection mutex, which another thread's change may be waiting for
  // while holding the change mutex: it only tries. Should the other change
  // be making its bus call just then, the two calls are not ordered.
  return DeliveryScope::isInside(bus_, self()) ? 0 : -1;
}

bool BusConnection::dropFromTally(const std::string* topic) {
  auto [first, last] = tally_.equal_range(std::string_view(*topic));
  for (auto it = first; it != last; ++it) {
    if (*it == topic) {
      tally_.erase(it);
      break;
    }
  }
  return tally_.count(std::string_view(*topic)) == 0;
}

void BusConnection::subscribe(const char* topic, IEventListener* listener) {
  if (!isTopic(topic) || !listener) return;
  MutexHold change(changeMutex_.handle(), changeWait());
  bool firstHolder;
  {
    MutexHold hold(mutex_.handle(), -1);
    ++changes_;
    auto [held, inserted] = listeners_[listener].emplace(topic);
    if (!inserted) return;
    tally_.insert(&*held);
    firstHolder = tally_.count(std::string_view(topic)) == 1;
  }
  if (firstHolder) bus_->subscribe(topic, self());
}

bool BusConnection::unsubscribe(const char* topic, IEventListener* listener) {
  if (!isTopic(topic) || !listener) return false;
  MutexHold change(changeMutex_.handle(), changeWait());
  bool lastHolder;
  bool listenerGone;
  {
    MutexHold hold(mutex_.handle(), -1);
    auto entry = listeners_.find(listener);
    if (entry == listeners_.end()) return false;
    auto held = entry->second.find(std::string_view(topic));
    if (held == entry->second.end()) return false;
    ++changes_;
    lastHolder = dropFromTally(&*held);
    entry->second.erase(held);
    listenerGone = entry->second.empty();
    if (listenerGone) listeners_.erase(entry);
  }
  if (lastHolder) bus_->unsubscribe(topic, self());
  return listenerGone;
}

void BusConnection::unsubscribeListener(IEventListener* listener) {
  if (!listener) return;
  MutexHold change(changeMutex_.handle(), changeWait());
  // The listener's topics outlive its entry until the bus has been told.
  decltype(listeners_)::node_type removed;
  std::vector<const std::string*> lastHeld;
  {
    MutexHold hold(mutex_.handle(), -1);
    auto entry = listeners_.find(listener);
    if (entry == listeners_.end()) return;
    for (const std::string& topic : entry->second)
      if (dropFromTally(&topic)) lastHeld.push_back(&topic);
    ++changes_;
    removed = listeners_.extract(entry);
  }
  for (const std::string* topic : lastHeld) bus_->unsubscribe(topic->c_str(), self());
}

void BusConnection::close() {
  MutexHold change(changeMutex_.handle(), changeWait());
  {
    MutexHold hold(mutex_.handle(), -1);
    ++changes_;
    tally_.clear();
    listeners_.clear();
  }
  bus_->unsubscribeAll(self());
}

void BusConnection::send(const char* topic, IBusEvent* event, bool synchronous) {
  bus_->send(self(), topic, event, synchronous);
}

void BusConnection::deliver(const char* topic, IBusEvent* event) {
  if (!isTopic(topic) || !event) return;
  MutexHold hold(mutex_.handle(), -1);
  // A lone listener gets everything the bus delivers here: the bus only
  // delivers topics this connection subscribed, and they are all its.
  if (listeners_.size() == 1) {
    listeners_.begin()->first->onEvent(topic, event);
    return;
  }
  const std::string_view topicView(topic);
  for (auto entry = listeners_.begin(); entry != listeners_.end();) {
    IEventListener* listener = entry->first;
    if (prefixMatch(entry->second, topicView)) {
      const std::uint64_t changesBefore = changes_;
      listener->onEvent(topic, event);
      // The listener changed this connection (only this thread can, while
      // it holds the mutex), so the entry may be gone: go on after where it
      // stood. A listener removed meanwhile is not called any more.
      if (changes_ != changesBefore) {
        entry = listeners_.upper_bound(listener);
        continue;
      }
    }
    ++entry;
  }
}

}  // namespace sys::eventbus

sys::eventbus::IBusConnection* zvNewBusConnection(sys::eventbus::IEventBus* bus) {
  if (!bus) return nullptr;
  return zv::failsQuietly(
      [&]() -> sys::eventbus::IBusConnection* { return new sys::eventbus::BusConnection(bus); }, nullptr);
}
