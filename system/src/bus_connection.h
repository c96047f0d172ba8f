// A host's connection to one bus: its listeners, each with its topics, and
// a tally that keeps the bus subscribed to exactly their union.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include <zvSystem/eventbus.h>

#include "delivery_lock.h"
#include "topic_set.h"

namespace sys::eventbus {

class EventBus;

class BusConnection final : public virtual IBusConnection, public virtual IBusInternalConnection {
 public:
  explicit BusConnection(IEventBus* bus);
  // Closes the connection, so the bus holds nothing that refers to it. May
  // be called from inside a delivery to it.
  ~BusConnection() override;

  void subscribe(const char* topic, IEventListener* listener) override;
  void unsubscribeListener(IEventListener* listener) override;
  bool unsubscribe(const char* topic, IEventListener* listener) override;
  void close() override;
  void send(const char* topic, IBusEvent* event, bool synchronous) override;

  void deliver(const char* topic, IBusEvent* event) override;

 private:
  // The listeners' own topic strings, one entry per listener holding a
  // topic, byte order; equal entries stay in insertion order.
  struct TallyOrder {
    using is_transparent = void;
    static std::string_view view(const std::string* topic) { return *topic; }
    static std::string_view view(std::string_view topic) { return topic; }
    template <class A, class B>
    bool operator()(const A& a, const B& b) const {
      return view(a) < view(b);
    }
  };
  using Tally = std::multiset<const std::string*, TallyOrder>;

  class Change;
  struct Walk;

  // Removes the tally entry that is `topic` itself, not an equal one of
  // another listener; true when no equal entry is left.
  bool dropFromTally(const std::string* topic);
  // Takes `topic` from the listener and the tally, and the listener with
  // its last topic, without telling the bus: for a subscription that could
  // not be made whole.
  void takeBack(const char* topic, IEventListener* listener);
  void walkListeners(const char* topic, IBusEvent* event);

  IBusInternalConnection* self() { return this; }

  IEventBus* const bus_;
  // The bus as this library made it, or null for a bus of a host's own.
  EventBus* const ours_;
  // Guards listeners_, tally_, changes_ and walks_, and makes deliveries to
  // this connection one at a time: the bus's delivery lock, or, on a bus of
  // a host's own, a lock of the connection's own.
  DeliveryLock ownLock_;
  DeliveryLock& lock_;
  std::map<IEventListener*, TopicSet> listeners_;
  Tally tally_;
  // Bumped by every change of listeners_, so a delivery walking them can
  // tell that a listener it called changed them.
  std::uint64_t changes_ = 0;
  // The deliveries walking the listeners right now, innermost first: all on
  // the lock's holder, inside one another.
  Walk* walks_ = nullptr;
};

}  // namespace sys::eventbus
