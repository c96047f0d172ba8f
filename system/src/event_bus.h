// The bus: subscription table, observers, delivery queue, and the
// dispatcher thread that drains the queue.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <zvSystem/eventbus.h>
#include <zvSystem/thread.h>

#include "event_dispatcher.h"
#include "framework_mutex.h"
#include "topic_set.h"

namespace sys::eventbus {

class EventBus final : public virtual IEventBus, public virtual ZvThread {
 public:
  // Launches the dispatcher thread without waiting for it.
  explicit EventBus(const char* name);
  // Only for a host that deletes a bus whose dispatcher has ended and whose
  // connections are gone; queued events are deleted undelivered.
  ~EventBus() override;

  const char* getName() override;

  void subscribe(const char* topic, IBusInternalConnection* connection) override;
  void unsubscribeAll(IBusInternalConnection* connection) override;
  bool unsubscribe(const char* topic, IBusInternalConnection* connection) override;

  void send(IBusInternalConnection* from, const char* topic, IBusEvent* event, bool synchronous) override;
  void addObserver(IBusObserver* observer) override;
  void removeObserver(IBusObserver* observer) override;

 protected:
  void run() override;
  void setStatus(int code) override;

 private:
  void sendNow(IBusInternalConnection* from, const char* topic, IBusEvent* event);
  void sendQueued(IBusInternalConnection* from, const char* topic, IBusEvent* event);
  void enqueue(EventDispatcher dispatcher);
  void dispatchOne();
  // Whether `connection` still holds a topic that prefixes `topic`; under
  // the subscription mutex.
  bool stillMatches(IBusInternalConnection* connection, std::string_view topic) const;
  // Returns once no delivery to `connection` runs on another thread.
  void awaitDeliveriesTo(IBusInternalConnection* connection);
  // Wakes the connections waiting to leave, if any.
  void announceDeliveryEnd();

  class RunningDelivery;

  const std::string name_;
  OwnedEvent queueEvent_;
  // Guards subscriptions_, observers_ and running_. Listeners never run
  // under it.
  OwnedMutex subscriptionMutex_;
  // Guards queue_; held only to append or take a delivery, never across one.
  OwnedMutex queueMutex_;
  std::set<IBusObserver*> observers_;
  std::map<IBusInternalConnection*, TopicSet> subscriptions_;
  // The connections that synchronous sends are delivering to right now, one
  // entry per delivery.
  std::vector<IBusInternalConnection*> running_;
  std::deque<EventDispatcher> queue_;
  // The queue's length, for the dispatcher's look before it sleeps, which
  // is made without the queue mutex.
  std::atomic<std::size_t> queued_{0};
  // Set while the dispatcher sleeps, or is about to, on the queue event.
  std::atomic<bool> sleeping_{false};
  // The connection the dispatcher is delivering to, or null; set under the
  // queue mutex as the delivery leaves the queue.
  std::atomic<IBusInternalConnection*> delivering_{nullptr};
  // Connections waiting for deliveries to them to end, and the count of
  // deliveries ended while any was waiting, on which they sleep.
  std::atomic<int> leavers_{0};
  std::atomic<std::uint32_t> deliveriesEnded_{0};
};

}  // namespace sys::eventbus
