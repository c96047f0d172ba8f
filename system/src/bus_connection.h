// A host's connection to one bus: its listeners, each with its topics, and
// a tally that keeps the bus subscribed to exactly their union.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include <zvSystem/eventbus.h>

#include "framework_mutex.h"
#include "topic_set.h"

namespace sys::eventbus {

class BusConnection final : public virtual IBusConnection, public virtual IBusInternalConnection {
 public:
  explicit BusConnection(IEventBus* bus) : bus_(bus) {}
  // Closes the connection, so the bus holds nothing that refers to it.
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

  // Removes the tally entry that is `topic` itself, not an equal one of
  // another listener; true when no equal entry is left.
  bool dropFromTally(const std::string* topic);

  IBusInternalConnection* self() { return this; }
  // How long a change waits for the change mutex.
  int changeWait();

  IEventBus* const bus_;
  // Guards listeners_ and tally_; never held while calling the bus.
  OwnedMutex mutex_;
  // Held across one subscription change and the bus call it makes, so
  // changes by different threads reach the bus in the order they changed
  // the tables. Deliveries never take it.
  OwnedMutex changeMutex_;
  std::map<IEventListener*, TopicSet> listeners_;
  Tally tally_;
  // Bumped by every change of listeners_, so a delivery walking them can
  // tell that a listener it called changed them.
  std::uint64_t changes_ = 0;
};

}  // namespace sys::eventbus
