#include "event_bus.h"

#include <chrono>

#include "event_bus_manager.h"

namespace sys::eventbus {

namespace {

// Bounds each wait of the dispatcher, so a stop is seen within a turn.
constexpr int kTurnWaitMilliseconds = 500;

// How long a dispatcher that has just emptied its queue keeps looking
// before it sleeps. A sender producing a stream of events then finds it
// awake, and neither side pays a wake-up per event.
constexpr auto kIdleSpin = std::chrono::microseconds(50);

bool awaitWithoutSleeping(const std::atomic<std::size_t>& queued) {
  const auto until = std::chrono::steady_clock::now() + kIdleSpin;
  do {
    for (int i = 0; i < 64; ++i) {
      if (queued.load(std::memory_order_relaxed) != 0) return true;
      __builtin_ia32_pause();
    }
  } while (std::chrono::steady_clock::now() < until);
  return false;
}

}  // namespace

EventBus::EventBus(const char* name) : name_(name) {
  // Every member is in place and the class is final, so the new thread
  // runs this class's run() on a complete object.
  start(false);
}

EventBus::~EventBus() {
  EventBusManager::getInstance()->removeEventBus(this);
  MutexHold hold(queueMutex_.handle(), -1);
  queue_.clear();
  queued_.store(0);
}

const char* EventBus::getName() { return name_.c_str(); }

void EventBus::subscribe(const char* topic, IBusInternalConnection* connection) {
  if (!isTopic(topic) || !connection) return;
  MutexHold hold(subscriptionMutex_.handle(), -1);
  subscriptions_[connection].emplace(topic);
  // Told also when the topic was already held.
  for (IBusObserver* observer : observers_) observer->onSubscribe(topic, connection);
}

bool EventBus::unsubscribe(const char* topic, IBusInternalConnection* connection) {
  if (!isTopic(topic) || !connection) return false;
  MutexHold hold(subscriptionMutex_.handle(), -1);
  auto entry = subscriptions_.find(connection);
  if (entry != subscriptions_.end()) {
    TopicSet& topics = entry->second;
    auto held = topics.find(std::string_view(topic));
    if (held != topics.end()) topics.erase(held);
    if (topics.empty()) subscriptions_.erase(entry);
  }
  // Told also when nothing was held.
  for (IBusObserver* observer : observers_) observer->onUnsubscribe(topic, connection);
  return false;
}

void EventBus::unsubscribeAll(IBusInternalConnection* connection) {
  if (!connection) return;
  MutexHold hold(subscriptionMutex_.handle(), -1);
  auto entry = subscriptions_.find(connection);
  if (entry != subscriptions_.end()) {
    for (const std::string& topic : entry->second)
      for (IBusObserver* observer : observers_) observer->onUnsubscribe(topic.c_str(), connection);
    subscriptions_.erase(entry);
  }
  // Also without subscriptions: deliveries queued before the connection's
  // last topic went must not reach it once it may be deleted.
  MutexHold queueHold(queueMutex_.handle(), -1);
  std::erase_if(queue_, [connection](const std::unique_ptr<EventDispatcher>& dispatcher) {
    return dispatcher->connection() == connection;
  });
  queued_.store(queue_.size());
}

void EventBus::send(IBusInternalConnection* from, const char* topic, IBusEvent* event, bool synchronous) {
  if (!isTopic(topic) || !event) return;
  MutexHold hold(subscriptionMutex_.handle(), -1);
  // Destroyed in reverse order before the subscription mutex is released:
  // a synchronous event, or one that nobody matched, is deleted here; a
  // queued one once its last dispatcher is gone.
  std::unique_ptr<IBusEvent> owned(event);
  std::shared_ptr<IBusEvent> shared;
  const std::string_view topicView(topic);
  for (const auto& [connection, topics] : subscriptions_) {
    if (connection == from || !prefixMatch(topics, topicView)) continue;
    if (synchronous) {
      connection->deliver(topic, event);
    } else {
      if (!shared) shared = std::move(owned);
      enqueue(connection, shared, topicView);
    }
  }
}

void EventBus::enqueue(IBusInternalConnection* connection, const std::shared_ptr<IBusEvent>& event,
                       std::string_view topic) {
  auto dispatcher = std::make_unique<EventDispatcher>(connection, event, topic);
  bool wasEmpty;
  {
    MutexHold hold(queueMutex_.handle(), -1, MutexHold::kSpinFirst);
    wasEmpty = queue_.empty();
    queue_.push_back(std::move(dispatcher));
    queued_.store(queue_.size());
  }
  // The dispatcher sleeps only on an empty queue, and each append to an
  // empty queue signals it, so appends behind others need not.
  if (wasEmpty) zvSignalEvent(queueEvent_.handle());
}

void EventBus::addObserver(IBusObserver* observer) {
  if (!observer) return;
  MutexHold hold(subscriptionMutex_.handle(), -1);
  for (const auto& [connection, topics] : subscriptions_)
    for (const std::string& topic : topics) observer->onSubscribe(topic.c_str(), connection);
  observers_.insert(observer);
}

void EventBus::removeObserver(IBusObserver* observer) {
  MutexHold hold(subscriptionMutex_.handle(), -1);
  observers_.erase(observer);
}

void EventBus::run() {
  while (status_.load() == RUNNING) dispatchOne();
}

void EventBus::dispatchOne() {
  if (queued_.load() == 0 && !awaitWithoutSleeping(queued_))
    zvWaitForEvent(queueEvent_.handle(), kTurnWaitMilliseconds);
  MutexHold hold(queueMutex_.handle(), kTurnWaitMilliseconds, MutexHold::kSpinFirst);
  if (!hold || queue_.empty()) return;
  // Delivered and destroyed under the queue mutex, so a connection leaving
  // the bus waits until a delivery to it is over.
  std::unique_ptr<EventDispatcher> dispatcher = std::move(queue_.front());
  queue_.pop_front();
  queued_.store(queue_.size());
  dispatcher->deliver();
}

void EventBus::setStatus(int code) {
  status_.store(code);
  // A dispatcher asleep on an empty queue sees a stop at once rather than
  // after its wait runs out.
  if (code != RUNNING) zvSignalEvent(queueEvent_.handle());
}

}  // namespace sys::eventbus
