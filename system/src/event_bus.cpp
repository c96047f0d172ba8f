// Lock order of a bus and its connections, outermost first:
//
//   1. The bus's delivery lock (DeliveryLock): recursive for its owner, and
//      the only lock of the bus held while listeners and observers run. It
//      is held across every synchronous send, every dispatcher turn (take,
//      deliver, delete), every change of a subscription or of the
//      observers, and every change of one of the bus's connections together
//      with the call the change makes to the bus. So a callback may call
//      anything of its bus or of the bus's connections on its own thread,
//      and callbacks on other threads wait their turn for this one lock
//      rather than for each other.
//   2. The bus's subscription mutex: the walk of an asynchronous send, and
//      each change of the table.
//   3. The bus's queue mutex: appending, taking and discarding deliveries.
//
// 2 and 3 are held only for such short copies and changes, never across a
// call out of the bus: listeners, observers and the events' destructors run
// with at most 1 held. Asynchronous senders take 2 then 3 without 1, so an
// asynchronous send never waits for a delivery. The manager's mutex is held
// only to look up or make a bus, with none of these taken inside it; a
// callback may take it under 1.
//
// A registered thread counts 1 as a framework lock, and the dispatcher
// holds its own lock across each turn besides, so it is suspended or
// terminated only between two turns, never with an event taken from the
// queue and not yet delivered and deleted. A connection
// leaving its bus takes 1, so it waits for deliveries under way on other
// threads, but never for a dispatcher parked between turns, and never for
// one killed inside a turn: its lock is taken over.
//
// Two buses have no order between them: a listener of one that sends
// synchronously on another takes the other's lock inside its own, and two
// buses whose listeners do that to each other from two threads at once
// wait for each other, as two locks taken in opposite orders do.
#include "event_bus.h"

#include <chrono>
#include <new>
#include <optional>
#include <thread>
#include <utility>

#include "event_bus_manager.h"

namespace sys::eventbus {

namespace {

// Bounds each wait of the dispatcher, so a stop is seen within a turn.
constexpr int kTurnWaitMilliseconds = 500;

// How many queued deliveries the dispatcher takes out of the queue at once:
// the queue mutex, which senders want too, is taken once for them all.
// Bounded so that a sync send or a change waiting for the delivery lock
// waits for no more than these.
constexpr std::size_t kTakenAtOnce = 32;

// How many deliveries a connection leaving takes out of the queue at once
// when there is no memory for more.
constexpr std::size_t kDiscardedAtOnce = 32;

// How long a dispatcher that has just emptied its queue keeps looking
// before it sleeps. A sender producing a stream of events then finds it
// awake, and neither side pays a wake-up per event.
constexpr auto kIdleSpin = std::chrono::microseconds(50);

bool awaitWithoutSleeping(const std::atomic<bool>& queued) {
  const auto until = std::chrono::steady_clock::now() + kIdleSpin;
  do {
    for (int i = 0; i < 16; ++i) {
      if (queued.load(std::memory_order_relaxed)) return true;
      __builtin_ia32_pause();
    }
    // The sender woke this thread last, so the scheduler likes to run both
    // on one processor: give it the processor rather than spin it away.
    std::this_thread::yield();
  } while (std::chrono::steady_clock::now() < until);
  return false;
}

}  // namespace

// The dispatcher's batch has its room from the start, so that the thread
// never needs memory to deliver.
EventBus::EventBus(const char* name) : name_(name), taken_(kTakenAtOnce) {
  // Every member is in place and the class is final, so the new thread
  // runs this class's run() on a complete object.
  start(false);
}

EventBus::~EventBus() {
  EventBusManager::getInstance()->removeEventBus(this);
  taken_.clear();
  MutexHold hold(queueMutex_.handle(), -1);
  queue_.clear();
  queued_.store(false);
}

const char* EventBus::getName() { return name_.c_str(); }

template <class Tell>
void EventBus::tellObservers(Tell tell) {
  // An observer may add or remove observers (only this thread can, while
  // it holds the delivery lock): the walk goes on after the one it told,
  // over the set as it is then. Allocates nothing, so a connection can
  // always leave.
  const std::uint64_t walkBegan = observerChanges_;
  for (auto entry = observers_.begin(); entry != observers_.end();) {
    IBusObserver* const observer = entry->first;
    if (entry->second > walkBegan) {
      ++entry;
      continue;
    }
    const std::uint64_t changesBefore = observerChanges_;
    tell(observer);
    entry = observerChanges_ == changesBefore ? std::next(entry) : observers_.upper_bound(observer);
  }
}

void EventBus::subscribe(const char* topic, IBusInternalConnection* connection) {
  if (!isTopic(topic) || !connection) return;
  addSubscription(topic, connection);
}

bool EventBus::addSubscription(const char* topic, IBusInternalConnection* connection) {
  const DeliveryLock::Hold turn(deliveryLock_, -1);
  // Whatever the change needs is allocated before anything changes: when
  // memory runs out, nothing changes and nobody is told. The table changes
  // only under the delivery lock, so it is read here without the
  // subscription mutex.
  TopicSet::node_type copy;
  decltype(subscriptions_)::node_type newEntry;
  try {
    TopicSet one;
    one.emplace(topic);
    copy = one.extract(one.begin());
    if (subscriptions_.find(connection) == subscriptions_.end()) {
      decltype(subscriptions_) spare;
      spare.try_emplace(connection);
      newEntry = spare.extract(spare.begin());
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  {
    MutexHold hold(subscriptionMutex_.handle(), -1);
    auto entry = newEntry ? subscriptions_.insert(std::move(newEntry)).position : subscriptions_.find(connection);
    // A topic already held leaves the set as it was.
    entry->second.insert(std::move(copy));
    ++subscriptionChanges_;
  }
  // Told also when the topic was already held.
  tellObservers([&](IBusObserver* observer) { observer->onSubscribe(topic, connection); });
  return true;
}

bool EventBus::unsubscribe(const char* topic, IBusInternalConnection* connection) {
  if (!isTopic(topic) || !connection) return false;
  const DeliveryLock::Hold turn(deliveryLock_, -1);
  {
    MutexHold hold(subscriptionMutex_.handle(), -1);
    auto entry = subscriptions_.find(connection);
    if (entry != subscriptions_.end()) {
      TopicSet& topics = entry->second;
      auto held = topics.find(std::string_view(topic));
      if (held != topics.end()) topics.erase(held);
      if (topics.empty()) subscriptions_.erase(entry);
      ++subscriptionChanges_;
    }
  }
  // Told also when nothing was held.
  tellObservers([&](IBusObserver* observer) { observer->onUnsubscribe(topic, connection); });
  return false;
}

void EventBus::unsubscribeAll(IBusInternalConnection* connection) {
  if (!connection) return;
  // Once this is had, no delivery runs on another thread; one to the
  // connection on this thread is the caller's own, which it is inside.
  const DeliveryLock::Hold turn(deliveryLock_, -1);
  decltype(subscriptions_)::node_type left;
  {
    MutexHold hold(subscriptionMutex_.handle(), -1);
    left = subscriptions_.extract(connection);
    if (left) ++subscriptionChanges_;
  }
  // Also without subscriptions: deliveries queued before the connection's
  // last topic went must not reach it once it may be deleted. No send
  // queues any for it now.
  discardFor(connection, queue_, true);
  // The dispatcher's, touched only under the delivery lock.
  discardFor(connection, taken_, false);
  takenCount_.store(taken_.size(), std::memory_order_relaxed);
  if (left) {
    for (const std::string& topic : left.mapped())
      tellObservers([&](IBusObserver* observer) { observer->onUnsubscribe(topic.c_str(), connection); });
  }
}

void EventBus::discardFor(IBusInternalConnection* connection, DeliveryQueue& queue, bool guarded) {
  // Taken out into room for all of them, or, when memory has run out, a
  // batch at a time into room on the stack, so that a connection can always
  // leave; destroyed, deleting their events, with no mutex held.
  EventDispatcher batch[kDiscardedAtOnce];
  std::vector<EventDispatcher> all;
  for (bool more = true; more;) {
    EventDispatcher* room = batch;
    std::size_t roomSize = kDiscardedAtOnce;
    std::size_t count = 0;
    {
      std::optional<MutexHold> hold;
      if (guarded) hold.emplace(queueMutex_.handle(), -1);
      const std::size_t wanted = queue.countFor(connection);
      if (wanted > roomSize) {
        try {
          all.resize(wanted);
          room = all.data();
          roomSize = wanted;
        } catch (const std::bad_alloc&) {
        }
      }
      count = queue.removeFor(connection, room, roomSize);
      more = wanted > count;
      if (guarded) queued_.store(!queue_.empty());
    }
    for (std::size_t i = 0; i < count; ++i) room[i] = EventDispatcher();
  }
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
  const DeliveryLock::Hold turn(deliveryLock_, -1);
  // Deleted once the walk is over, whoever it reached, with the lock still
  // held.
  const std::unique_ptr<IBusEvent> owned(event);
  const std::string_view topicView(topic);
  // Only this thread can change the table while it holds the delivery
  // lock, and only from inside a listener: the walk goes on from where it
  // stood, over the table as it is then, so a connection that left is not
  // reached any more.
  for (auto entry = subscriptions_.begin(); entry != subscriptions_.end();) {
    IBusInternalConnection* connection = entry->first;
    if (connection != from && prefixMatch(entry->second, topicView)) {
      const std::uint64_t changesBefore = subscriptionChanges_;
      connection->deliver(topic, event);
      if (subscriptionChanges_ != changesBefore) {
        entry = subscriptions_.upper_bound(connection);
        continue;
      }
    }
    ++entry;
  }
}

void EventBus::sendQueued(IBusInternalConnection* from, const char* topic, IBusEvent* event) {
  const std::string_view topicView(topic);
  // Either every delivery of the send is queued or, when memory runs out,
  // none is, and the event goes as when nobody is reached.
  bool queued = false;
  bool wasEmpty = false;
  SharedEvent* shared = nullptr;
  {
    // Queued under the subscription mutex, so a connection that leaves
    // either finds these deliveries in the queue or is not reached at all.
    MutexHold hold(subscriptionMutex_.handle(), -1);
    IBusInternalConnection* first = nullptr;
    auto entry = subscriptions_.begin();
    for (; entry != subscriptions_.end(); ++entry) {
      if (entry->first == from || !prefixMatch(entry->second, topicView)) continue;
      if (first) break;
      first = entry->first;
    }
    // Only an append to an empty queue tells the dispatcher, which is all
    // it looks for: the others leave the line it polls alone.
    if (first && entry == subscriptions_.end() && EventDispatcher::fitsInline(topicView)) {
      MutexHold queueHold(queueMutex_.handle(), -1, MutexHold::kSpinFirst);
      if (queue_.makeRoom()) {
        wasEmpty = queue_.empty();
        queue_.push(EventDispatcher(first, event, topicView));
        if (wasEmpty) queued_.store(true);
        queued = true;
      }
    } else if (first && (shared = SharedEvent::make(event, topicView)) != nullptr) {
      MutexHold queueHold(queueMutex_.handle(), -1, MutexHold::kSpinFirst);
      wasEmpty = queue_.empty();
      const std::size_t before = queue_.size();
      queued = true;
      for (auto rest = subscriptions_.find(first); queued && rest != subscriptions_.end(); ++rest) {
        if (rest->first == from || !prefixMatch(rest->second, topicView)) continue;
        queued = queue_.makeRoom();
        if (queued) queue_.push(EventDispatcher(rest->first, shared));
      }
      // Their shares go with them; the send's own keeps the event.
      if (!queued) queue_.dropBack(queue_.size() - before);
      if (queued && wasEmpty) queued_.store(true);
    }
  }
  // The send's own share, given up with no mutex held: the event goes with
  // the last delivery, which may be this.
  if (shared) {
    shared->release();
  } else if (!queued) {
    delete event;
  }
  // The dispatcher sleeps only on an empty queue and says so first, so only
  // an append to an empty queue while it sleeps, or is about to, need wake
  // it: a dispatcher that keeps up costs the sender no system call.
  if (queued && wasEmpty && sleeping_.load()) zvSignalEvent(queueEvent_.handle());
}

void EventBus::addObserver(IBusObserver* observer) {
  if (!observer) return;
  const DeliveryLock::Hold turn(deliveryLock_, -1);
  // The replay goes over a copy: the observer may change subscriptions.
  // The copy and the observer's entry are made first: an observer that
  // memory cannot be found for is neither told nor added.
  std::vector<std::pair<IBusInternalConnection*, std::string>> held;
  decltype(observers_) spare;
  try {
    spare.try_emplace(observer);
    for (const auto& [connection, topics] : subscriptions_)
      for (const std::string& topic : topics) held.emplace_back(connection, topic);
  } catch (const std::bad_alloc&) {
    return;
  }
  for (const auto& [connection, topic] : held) observer->onSubscribe(topic.c_str(), connection);
  // Stamped as added after every walk under way, none of which tells it.
  // An observer added before keeps its entry.
  ++observerChanges_;
  auto entry = spare.extract(spare.begin());
  entry.mapped() = observerChanges_;
  observers_.insert(std::move(entry));
}

void EventBus::removeObserver(IBusObserver* observer) {
  const DeliveryLock::Hold turn(deliveryLock_, -1);
  observers_.erase(observer);
  ++observerChanges_;
}

void EventBus::run() {
  // Also while a suspension is under way: the thread parks at the end of a
  // turn, or before its next one, and goes on once resumed. Only a stop
  // ends the loop.
  for (;;) {
    const int status = status_.load();
    if (status != RUNNING && status != SUSPENDING && status != SUSPENDED) return;
    dispatchOne();
  }
}

void EventBus::dispatchOne() {
  if (!queued_.load() && takenCount_.load(std::memory_order_relaxed) == 0 && !awaitWithoutSleeping(queued_)) {
    // Either a sender sees this before it looks whether to signal, or this
    // thread sees its append below.
    sleeping_.store(true);
    if (!queued_.load()) zvWaitForEvent(queueEvent_.handle(), kTurnWaitMilliseconds);
    sleeping_.store(false);
  }
  // Every turn under the own lock, as under any framework lock: a terminate
  // waits until the delivery taken has been made and its share of the
  // event given up. Taken here rather than left to the delivery lock's
  // thread-aware wait, which takes it only while this thread is in the
  // registry: a terminate takes the thread out of it before ending it, and
  // a turn begun in between would be cut short.
  if (!lock(-1)) return;
  {
    const DeliveryLock::Hold turn(deliveryLock_, kTurnWaitMilliseconds);
    if (turn) deliverTaken();
  }
  unlock();
}

void EventBus::deliverTaken() {
  if (taken_.empty()) {
    MutexHold hold(queueMutex_.handle(), kTurnWaitMilliseconds, MutexHold::kSpinFirst);
    if (!hold) return;
    taken_.takeFrom(queue_, kTakenAtOnce);
    queued_.store(!queue_.empty());
  }
  // One delivery per turn of the loop, a stop seen before each.
  while (!taken_.empty()) {
    {
      // Out of taken_ before the listeners run: a connection leaving from
      // inside this delivery finds the rest there to discard.
      const EventDispatcher dispatcher(taken_.pop());
      dispatcher.deliver();
    }
    if (status_.load() != RUNNING) break;
  }
  // Read by this thread alone, before it sleeps; a connection leaving
  // meanwhile only makes it smaller.
  takenCount_.store(taken_.size(), std::memory_order_relaxed);
}

void EventBus::setStatus(int code) {
  status_.store(code);
  // A dispatcher asleep on an empty queue sees a stop at once rather than
  // after its wait runs out.
  if (code != RUNNING) zvSignalEvent(queueEvent_.handle());
}

}  // namespace sys::eventbus
