#include "event_bus.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <optional>
#include <thread>

#include "delivery_scope.h"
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
    for (int i = 0; i < 16; ++i) {
      if (queued.load(std::memory_order_relaxed) != 0) return true;
      __builtin_ia32_pause();
    }
    // The sender woke this thread last, so the scheduler likes to run both
    // on one processor: give it the processor rather than spin it away.
    std::this_thread::yield();
  } while (std::chrono::steady_clock::now() < until);
  return false;
}

}  // namespace

// A synchronous delivery under way: entered in running_ while it lasts, so
// a connection leaving the bus meanwhile waits for it.
class EventBus::RunningDelivery {
 public:
  // Entered only when the connection still matches: an earlier listener of
  // the same send, or another thread, may have taken it off the bus since
  // the send looked, and once it has left it may be gone.
  RunningDelivery(EventBus* bus, IBusInternalConnection* connection, std::string_view topic)
      : bus_(bus), connection_(connection) {
    MutexHold hold(bus_->subscriptionMutex_.handle(), -1);
    entered_ = bus_->stillMatches(connection_, topic);
    if (entered_) bus_->running_.push_back(connection_);
  }
  ~RunningDelivery() {
    if (!entered_) return;
    {
      MutexHold hold(bus_->subscriptionMutex_.handle(), -1);
      auto& running = bus_->running_;
      running.erase(std::find(running.begin(), running.end(), connection_));
    }
    bus_->announceDeliveryEnd();
  }
  RunningDelivery(const RunningDelivery&) = delete;
  RunningDelivery& operator=(const RunningDelivery&) = delete;

  explicit operator bool() const { return entered_; }

 private:
  EventBus* const bus_;
  IBusInternalConnection* const connection_;
  bool entered_;
};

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
  // Discarded deliveries are destroyed, and may delete their events, only
  // once the bus's mutexes are released.
  std::vector<EventDispatcher> discarded;
  {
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
    auto leaving = std::stable_partition(queue_.begin(), queue_.end(), [connection](const EventDispatcher& dispatcher) {
      return dispatcher.connection() != connection;
    });
    std::move(leaving, queue_.end(), std::back_inserter(discarded));
    queue_.erase(leaving, queue_.end());
    queued_.store(queue_.size());
  }
  // No new delivery to it can start now; one already under way on another
  // thread must end before the connection may be deleted. From inside a
  // delivery to it the caller cannot delete it before that delivery ends.
  if (!DeliveryScope::isInside(this, connection)) awaitDeliveriesTo(connection);
}

void EventBus::send(IBusInternalConnection* from, const char* topic, IBusEvent* event, bool synchronous) {
  if (!isTopic(topic) || !event) return;
  if (synchronous) {
    sendNow(from, topic, event);
  } else {
    sendQueued(from, topic, event);
  }
}

void EventBus::sendNow(IBusInternalConnection* from, const char* topic, IBusEvent* event) {
  // Deleted once the walk is over, whoever it reached.
  const std::unique_ptr<IBusEvent> owned(event);
  const std::string_view topicView(topic);
  // Listeners run without the subscription mutex, so they may subscribe,
  // unsubscribe and send themselves: the walk goes over a copy.
  std::vector<IBusInternalConnection*> receivers;
  {
    MutexHold hold(subscriptionMutex_.handle(), -1);
    for (const auto& [connection, topics] : subscriptions_)
      if (connection != from && prefixMatch(topics, topicView)) receivers.push_back(connection);
  }
  for (IBusInternalConnection* connection : receivers) {
    const RunningDelivery running(this, connection, topicView);
    if (!running) continue;
    const DeliveryScope scope(this, connection);
    connection->deliver(topic, event);
  }
}

void EventBus::sendQueued(IBusInternalConnection* from, const char* topic, IBusEvent* event) {
  const std::string_view topicView(topic);
  bool reached = false;
  {
    // Queued under the subscription mutex, so a connection that leaves
    // either finds these deliveries in the queue or is not reached at all.
    MutexHold hold(subscriptionMutex_.handle(), -1);
    IBusInternalConnection* first = nullptr;
    bool several = false;
    for (const auto& [connection, topics] : subscriptions_) {
      if (connection == from || !prefixMatch(topics, topicView)) continue;
      if (first) {
        several = true;
        break;
      }
      first = connection;
    }
    reached = first != nullptr;
    if (first && !several && EventDispatcher::fitsInline(topicView)) {
      enqueue(EventDispatcher(first, event, topicView));
    } else if (first) {
      SharedEvent* shared = SharedEvent::make(event, topicView);
      for (const auto& [connection, topics] : subscriptions_)
        if (connection != from && prefixMatch(topics, topicView)) enqueue(EventDispatcher(connection, shared));
      // The send's own share: the event goes with the last delivery.
      shared->release();
    }
  }
  if (!reached) delete event;
}

void EventBus::enqueue(EventDispatcher dispatcher) {
  bool wasEmpty;
  {
    MutexHold hold(queueMutex_.handle(), -1, MutexHold::kSpinFirst);
    wasEmpty = queue_.empty();
    queue_.push_back(std::move(dispatcher));
    queued_.store(queue_.size());
  }
  // The dispatcher sleeps only on an empty queue and says so first, so only
  // an append to an empty queue while it sleeps, or is about to, need wake
  // it: a dispatcher that keeps up costs the sender no system call.
  if (wasEmpty && sleeping_.load()) zvSignalEvent(queueEvent_.handle());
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
  if (queued_.load() == 0 && !awaitWithoutSleeping(queued_)) {
    // Either a sender sees this before it looks whether to signal, or this
    // thread sees its append below.
    sleeping_.store(true);
    if (queued_.load() == 0) zvWaitForEvent(queueEvent_.handle(), kTurnWaitMilliseconds);
    sleeping_.store(false);
  }
  std::optional<EventDispatcher> dispatcher;
  {
    MutexHold hold(queueMutex_.handle(), kTurnWaitMilliseconds, MutexHold::kSpinFirst);
    if (!hold || queue_.empty()) return;
    dispatcher.emplace(std::move(queue_.front()));
    queue_.pop_front();
    queued_.store(queue_.size());
    // Marked before the queue mutex goes: a connection leaving from now on
    // no longer finds this delivery queued, and waits for it instead.
    delivering_.store(dispatcher->connection());
  }
  {
    const DeliveryScope scope(this, dispatcher->connection());
    dispatcher->deliver();
  }
  // The delivery's share of its event goes before the delivery counts as
  // over, so a connection that has left holds nothing alive.
  dispatcher.reset();
  delivering_.store(nullptr);
  announceDeliveryEnd();
}

bool EventBus::stillMatches(IBusInternalConnection* connection, std::string_view topic) const {
  auto entry = subscriptions_.find(connection);
  return entry != subscriptions_.end() && prefixMatch(entry->second, topic);
}

void EventBus::awaitDeliveriesTo(IBusInternalConnection* connection) {
  // Announced before looking, so a delivery that ends after the look below
  // sees a leaver and wakes it.
  leavers_.fetch_add(1);
  for (;;) {
    const std::uint32_t seen = deliveriesEnded_.load();
    bool busy = delivering_.load() == connection;
    if (busy && status_.load() == ENDED) {
      // The dispatcher was killed or terminated in the middle of this
      // delivery, which will never end: once the thread is gone, nothing
      // reaches the connection any more.
      join(-1);
      busy = false;
    }
    if (!busy) {
      MutexHold hold(subscriptionMutex_.handle(), -1);
      busy = std::find(running_.begin(), running_.end(), connection) != running_.end();
    }
    if (!busy) break;
    deliveriesEnded_.wait(seen);
  }
  leavers_.fetch_sub(1);
}

void EventBus::announceDeliveryEnd() {
  if (leavers_.load() == 0) return;
  deliveriesEnded_.fetch_add(1);
  deliveriesEnded_.notify_all();
}

void EventBus::setStatus(int code) {
  status_.store(code);
  // A dispatcher asleep on an empty queue sees a stop at once rather than
  // after its wait runs out.
  if (code != RUNNING) zvSignalEvent(queueEvent_.handle());
  // A connection waiting to leave looks again: a dispatcher ended from
  // outside leaves its delivery unfinished.
  if (code == ENDED) {
    deliveriesEnded_.fetch_add(1);
    deliveriesEnded_.notify_all();
  }
}

}  // namespace sys::eventbus
