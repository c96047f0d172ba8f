// The bus: subscription table, observers, delivery queue, and the
// dispatcher thread that drains the queue.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <zvSystem/eventbus.h>
#include <zvSystem/thread.h>

#include "delivery_lock.h"
#include "delivery_queue.h"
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

  // What the bus's connections hold while they change, or deliver to their
  // listeners, so that they take their turn with the bus's deliveries.
  DeliveryLock& deliveryLock() { return deliveryLock_; }

 protected:
  void run() override;
  void setStatus(int code) override;

 private:
  void sendNow(IBusInternalConnection* from, const char* topic, IBusEvent* event);
  void sendQueued(IBusInternalConnection* from, const char* topic, IBusEvent* event);
  // Takes every delivery to `connection` out of the queue and out of the
  // dispatcher's hands and destroys them, with no mutex held while their
  // events go; needs no memory. Under the delivery lock, after the
  // connection has left the subscriptions.
  void discardQueued(IBusInternalConnection* connection);
  void dispatchOne();
  // Delivers what the dispatcher took from the queue, taking the next
  // deliveries at its front first when it holds none; under the delivery
  // lock.
  void deliverTaken();
  // Calls `tell` on each observer, in address order, without allocating;
  // one removed meanwhile is not told, one added meanwhile is not told
  // either (it was told what was there when it was added).
  template <class Tell>
  void tellObservers(Tell tell);

  const std::string name_;
  OwnedEvent queueEvent_;
  // Held across every delivery and every change of subscriptions_ and
  // observers_; see the lock order in the .cpp.
  DeliveryLock deliveryLock_;
  // Guards subscriptions_ against async senders, which read it without the
  // delivery lock; held only for a walk or a change, never across a call
  // out of the bus.
  OwnedMutex subscriptionMutex_;
  // Guards queue_; held only to append or take deliveries.
  OwnedMutex queueMutex_;
  // Both under the delivery lock. Each observer with the count of changes
  // once it was added.
  std::map<IBusObserver*, std::uint64_t> observers_;
  std::uint64_t observerChanges_ = 0;
  // Changed under the delivery lock and the subscription mutex, so either
  // is enough to read it.
  std::map<IBusInternalConnection*, TopicSet> subscriptions_;
  // Bumped by every change of subscriptions_, so a synchronous send walking
  // it can tell that a listener it called changed it.
  std::uint64_t subscriptionChanges_ = 0;
  DeliveryQueue queue_;
  // Deliveries the dispatcher has taken from the front of queue_ and not
  // yet made, in order; under the delivery lock. Still queued as far as
  // anyone else can tell: a connection leaving discards its own from here
  // too, and a stopped or killed dispatcher leaves them here.
  DeliveryQueue taken_;
  // Whether queue_ holds anything, for the dispatcher's look before it
  // sleeps, which is made without the queue mutex; set by the append that
  // finds the queue empty, cleared by whoever empties it. On a line of its
  // own, which the dispatcher polls and senders rarely write.
  alignas(64) std::atomic<bool> queued_{false};
  // The dispatcher's own: set while it sleeps, or is about to, on the queue
  // event; and how many deliveries it holds taken.
  alignas(64) std::atomic<bool> sleeping_{false};
  std::atomic<std::size_t> takenCount_{0};
};

}  // namespace sys::eventbus
