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

#include <algorithm>
#include <chrono>
#include <iterator>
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

EventBus::EventBus(const char* name) : name_(name) {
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
  // Walked in place, so that telling needs no memory and a connection can
  // always leave: an observer may add or remove observers, so after one
  // that did the walk goes on from where it stood.
  const std::uint64_t began = observerChanges_;
  for (auto entry = observers_.begin(); entry != observers_.end();) {
    IBusObserver* observer = entry->first;
    if (entry->second > began) {
      ++entry;
      continue;
    }
    tell(observer);
    entry = observerChanges_ == began ? std::next(entry) : observers_.upper_bound(observer);
  }
}

void EventBus::subscribe(const char* topic, IBusInternalConnection* connection) {
  if (!isTopic(topic) || !connection) return;
  const DeliveryLock::Hold turn(deliveryLock_, -1);
  {
    MutexHold hold(subscriptionMutex_.handle(), -1);
    // Whole or not at all: a connection's entry is never left empty.
    const auto [entry, added] = subscriptions_.try_emplace(connection);
    try {
      entry->second.emplace(topic);
    } catch (...) {
      if (added) subscriptions_.erase(entry);
      throw;
    }
    ++subscriptionChanges_;
  }
  // Told also when the topic was already held.
  tellObservers([&](IBusObserver* observer) { observer->onSubscribe(topic, connection); });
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
  // Destroyed once the mutex is released. Nothing here allocates: a
  // connection leaves also when memory has run out, from its destructor.
  decltype(subscriptions_)::node_type left;
  {
    MutexHold hold(subscriptionMutex_.handle(), -1);
    left = subscriptions_.extract(connection);
    if (left) ++subscriptionChanges_;
  }
  // Also without subscriptions: deliveries queued before the connection's
  // last topic went must not reach it once it may be deleted.
  discardQueued(connection);
  if (left) {
    for (const std::string& topic : left.mapped())
      tellObservers([&](IBusObserver* observer) { observer->onUnsubscribe(topic.c_str(), connection); });
  }
}

void EventBus::discardQueued(IBusInternalConnection* connection) {
  // No send reaches the connection any more, and the dispatcher takes
  // nothing while this thread holds the delivery lock: what is counted
  // here is all there is to take.
  std::size_t left = 0;
  {
    MutexHold hold(queueMutex_.handle(), -1);
    left = queue_.countFor(connection);
  }
  left += taken_.countFor(connection);
  if (left == 0) return;
  // All at once, or without the memory for that, a few at a time.
  const std::unique_ptr<EventDispatcher[]> all(new (std::nothrow) EventDispatcher[left]);
  EventDispatcher few[8];
  EventDispatcher* const batch = all ? all.get() : few;
  const std::size_t room = all ? left : std::size(few);
  while (left > 0) {
    std::size_t moved = 0;
    {
      MutexHold hold(queueMutex_.handle(), -1);
      moved = queue_.removeFor(connection, batch, room);
      queued_.store(!queue_.empty());
    }
    // The dispatcher's, touched only under the delivery lock.
    moved += taken_.removeFor(connection, batch + moved, room - moved);
    takenCount_.store(taken_.size(), std::memory_order_relaxed);
    if (moved == 0) return;
    left -= std::min(left, moved);
    // Their events go with no mutex held.
    for (std::size_t i = 0; i < moved; ++i) batch[i] = EventDispatcher();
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
  bool reached = false;
  bool wasEmpty = false;
  // The event, until a delivery or the shared event takes it, and the
  // send's own share: both given up with no mutex held. A failed
  // allocation queues nothing and deletes the event on its way out to the
  // caller.
  std::unique_ptr<IBusEvent> owned(event);
  struct OwnShare {
    SharedEvent* shared = nullptr;
    void giveUp() {
      if (shared) std::exchange(shared, nullptr)->release();
    }
    ~OwnShare() { giveUp(); }
  } own;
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
    reached = first != nullptr;
    // Only an append to an empty queue tells the dispatcher, which is all
    // it looks for: the others leave the line it polls alone.
    if (first && entry == subscriptions_.end() && EventDispatcher::fitsInline(topicView)) {
      MutexHold queueHold(queueMutex_.handle(), -1, MutexHold::kSpinFirst);
      queue_.reserveOne();
      wasEmpty = queue_.empty();
      queue_.push(EventDispatcher(first, owned.release(), topicView));
      if (wasEmpty) queued_.store(true);
    } else if (first) {
      own.shared = SharedEvent::make(owned.get(), topicView);
      owned.release();
      {
        MutexHold queueHold(queueMutex_.handle(), -1, MutexHold::kSpinFirst);
        wasEmpty = queue_.empty();
        const std::size_t before = queue_.size();
        try {
          for (auto rest = subscriptions_.find(first); rest != subscriptions_.end(); ++rest)
            if (rest->first != from && prefixMatch(rest->second, topicView))
              queue_.push(EventDispatcher(rest->first, own.shared));
        } catch (...) {
          // The send's own share keeps the event from going here.
          queue_.dropNewest(queue_.size() - before);
          throw;
        }
        if (wasEmpty) queued_.store(true);
      }
    }
  }
  // The send's own share goes first, with no mutex held: the event goes
  // with the last delivery, which may be this. Unreached, it goes at once.
  own.giveUp();
  if (!reached) {
    owned.reset();
    return;
  }
  // The dispatcher sleeps only on an empty queue and says so first, so only
  // an append to an empty queue while it sleeps, or is about to, need wake
  // it: a dispatcher that keeps up costs the sender no system call.
  if (wasEmpty && sleeping_.load()) zvSignalEvent(queueEvent_.handle());
}

void EventBus::addObserver(IBusObserver* observer) {
  if (!observer) return;
  const DeliveryLock::Hold turn(deliveryLock_, -1);
  // The replay goes over a copy: the observer may change subscriptions.
  // The copy and the observer's entry are made before it is told anything,
  // so an observer that memory does not allow is neither told nor added.
  std::vector<std::pair<IBusInternalConnection*, std::string>> held;
  for (const auto& [connection, topics] : subscriptions_)
    for (const std::string& topic : topics) held.emplace_back(connection, topic);
  decltype(observers_) made;
  auto entry = made.extract(made.emplace(observer, 0).first);
  for (const auto& [connection, topic] : held) observer->onSubscribe(topic.c_str(), connection);
  entry.mapped() = ++observerChanges_;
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
