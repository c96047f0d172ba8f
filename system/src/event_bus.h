// The bus: subscription table, observers, delivery queue, and the
// dispatcher thread that drains the queue.
#pragma once

#include <atomic>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>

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
  void enqueue(IBusInternalConnection* connection, const std::shared_ptr<IBusEvent>& event,
               std::string_view topic);
  void dispatchOne();

  const std::string name_;
  OwnedEvent queueEvent_;
  // Guards subscriptions_ and observers_; held across synchronous deliveries.
  OwnedMutex subscriptionMutex_;
  // Guards queue_; held across each asynchronous delivery.
  OwnedMutex queueMutex_;
  std::set<IBusObserver*> observers_;
  std::map<IBusInternalConnection*, TopicSet> subscriptions_;
  std::deque<std::unique_ptr<EventDispatcher>> queue_;
  // The queue's length, for the dispatcher's look before it sleeps, which
  // is made without the queue mutex.
  std::atomic<std::size_t> queued_{0};
};

}  // namespace sys::eventbus
