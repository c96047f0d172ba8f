// The connection's place in its bus's lock order is written at the top of
// event_bus.cpp: on a bus of this library it holds the bus's delivery lock
// across a change and the bus call the change makes, and while it delivers.
#include "bus_connection.h"

#include <vector>

#include "boundary.h"
#include "event_bus.h"

namespace sys::eventbus {

// One change of the connection. On a bus of this library the delivery lock
// stays held across the call to the bus, so the changes of one connection
// reach the bus in the order they changed its tables, and never while a
// delivery to it runs on another thread. A bus of a host's own is called
// with nothing of the connection held, since it may deliver under locks of
// its own.
class BusConnection::Change {
 public:
  explicit Change(BusConnection* connection) : connection_(connection), hold_(connection->lock_, -1) {}
  void beforeCallingTheBus() {
    if (!connection_->ours_) hold_.release();
  }

 private:
  BusConnection* const connection_;
  DeliveryLock::Hold hold_;
};

// A delivery walking the listeners; told when a listener deletes the
// connection, after which the walk touches nothing of it.
struct BusConnection::Walk {
  explicit Walk(BusConnection* walked) : connection(walked), outer(walked->walks_) { connection->walks_ = this; }
  ~Walk() {
    if (!connectionGone) connection->walks_ = outer;
  }
  Walk(const Walk&) = delete;
  Walk& operator=(const Walk&) = delete;

  BusConnection* const connection;
  Walk* const outer;
  bool connectionGone = false;
};

BusConnection::BusConnection(IEventBus* bus)
    : bus_(bus), ours_(dynamic_cast<EventBus*>(bus)), lock_(ours_ ? ours_->deliveryLock() : ownLock_) {}

BusConnection::~BusConnection() {
  close();
  // Once closed, only this thread can be walking the listeners: from
  // inside a listener that deletes its own connection.
  for (Walk* walk = walks_; walk; walk = walk->outer) walk->connectionGone = true;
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

void BusConnection::takeBack(const char* topic, IEventListener* listener) {
  ++changes_;
  auto entry = listeners_.find(listener);
  if (entry == listeners_.end()) return;
  auto held = entry->second.find(std::string_view(topic));
  if (held != entry->second.end()) {
    dropFromTally(&*held);
    entry->second.erase(held);
  }
  if (entry->second.empty()) listeners_.erase(entry);
}

void BusConnection::subscribe(const char* topic, IEventListener* listener) {
  if (!isTopic(topic) || !listener) return;
  Change change(this);
  ++changes_;
  bool firstHolder = false;
  // Whole or not at all: what a failed allocation, here or in the bus,
  // interrupts is taken back before it reaches the caller, so that the bus
  // holds the topic exactly when a listener does.
  try {
    auto [held, inserted] = listeners_[listener].emplace(topic);
    if (!inserted) return;
    tally_.insert(&*held);
    firstHolder = tally_.count(std::string_view(topic)) == 1;
  } catch (...) {
    takeBack(topic, listener);
    throw;
  }
  change.beforeCallingTheBus();
  if (!firstHolder) return;
  try {
    bus_->subscribe(topic, self());
  } catch (...) {
    const DeliveryLock::Hold again(lock_, -1);
    takeBack(topic, listener);
    throw;
  }
}

bool BusConnection::unsubscribe(const char* topic, IEventListener* listener) {
  if (!isTopic(topic) || !listener) return false;
  Change change(this);
  auto entry = listeners_.find(listener);
  if (entry == listeners_.end()) return false;
  auto held = entry->second.find(std::string_view(topic));
  if (held == entry->second.end()) return false;
  ++changes_;
  const bool lastHolder = dropFromTally(&*held);
  entry->second.erase(held);
  const bool listenerGone = entry->second.empty();
  if (listenerGone) listeners_.erase(entry);
  change.beforeCallingTheBus();
  if (lastHolder) bus_->unsubscribe(topic, self());
  return listenerGone;
}

void BusConnection::unsubscribeListener(IEventListener* listener) {
  if (!listener) return;
  Change change(this);
  // The listener's topics outlive its entry until the bus has been told.
  auto entry = listeners_.find(listener);
  if (entry == listeners_.end()) return;
  // Room first: a failed allocation changes nothing.
  std::vector<const std::string*> lastHeld;
  lastHeld.reserve(entry->second.size());
  for (const std::string& topic : entry->second)
    if (dropFromTally(&topic)) lastHeld.push_back(&topic);
  ++changes_;
  const auto removed = listeners_.extract(entry);
  change.beforeCallingTheBus();
  for (const std::string* topic : lastHeld) bus_->unsubscribe(topic->c_str(), self());
}

void BusConnection::close() {
  Change change(this);
  ++changes_;
  tally_.clear();
  listeners_.clear();
  change.beforeCallingTheBus();
  bus_->unsubscribeAll(self());
}

void BusConnection::send(const char* topic, IBusEvent* event, bool synchronous) {
  bus_->send(self(), topic, event, synchronous);
}

void BusConnection::deliver(const char* topic, IBusEvent* event) {
  if (!isTopic(topic) || !event) return;
  // The bus delivers with its delivery lock held already; anyone else who
  // calls this takes it.
  if (lock_.heldHere()) {
    walkListeners(topic, event);
  } else {
    const DeliveryLock::Hold hold(lock_, -1);
    walkListeners(topic, event);
  }
}

void BusConnection::walkListeners(const char* topic, IBusEvent* event) {
  // A lone listener gets everything the bus delivers here: the bus only
  // delivers topics this connection subscribed, and they are all its.
  if (listeners_.size() == 1) {
    listeners_.begin()->first->onEvent(topic, event);
    return;
  }
  Walk walk(this);
  const std::string_view topicView(topic);
  for (auto entry = listeners_.begin(); entry != listeners_.end();) {
    IEventListener* listener = entry->first;
    if (prefixMatch(entry->second, topicView)) {
      const std::uint64_t changesBefore = changes_;
      listener->onEvent(topic, event);
      if (walk.connectionGone) return;
      // The listener changed this connection (only this thread can, while
      // it holds the lock), so the entry may be gone: go on after where it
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
