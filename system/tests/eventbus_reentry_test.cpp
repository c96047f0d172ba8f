// Listeners that call back into their bus or connection while they are
// being delivered to, and connections that leave while a delivery to them
// is under way. Listeners should not do this, but it must never corrupt
// memory, lose or repeat a delivery, or deadlock.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <zvSystem/zvSystem.h>

#include "eventbus_support.h"

namespace {

using namespace zvtest;

std::string busName() {
  const auto* info = testing::UnitTest::GetInstance()->current_test_info();
  return std::string(info->test_suite_name()) + "." + info->name();
}

// Runs `onEvent` for every event it is given, after counting it.
class CallbackListener : public IEventListener {
 public:
  explicit CallbackListener(std::function<void(const char*, IBusEvent*)> onEvent = {})
      : onEvent_(std::move(onEvent)) {}
  void onEvent(const char* topic, IBusEvent* event) override {
    count.fetch_add(1);
    if (onEvent_) onEvent_(topic, event);
  }
  void setCallback(std::function<void(const char*, IBusEvent*)> onEvent) { onEvent_ = std::move(onEvent); }
  std::atomic<int> count{0};

 private:
  std::function<void(const char*, IBusEvent*)> onEvent_;
};

// Several connections whose listener leaves on its first event, reached by
// one synchronous send: each hears it exactly once, and a second send finds
// nobody. The walk over the subscriptions must survive each removal.
TEST(EventBusReentry, SynchronousListenersThatUnsubscribeThemselvesHearEachEventOnce) {
  IEventBus* bus = zvGetEventBus(busName().c_str());
  constexpr int kConnections = 6;
  struct Leaver {
    CallbackListener listener;
    std::unique_ptr<IBusConnection> connection;
  };
  std::vector<std::unique_ptr<Leaver>> leavers;
  for (int i = 0; i < kConnections; ++i) {
    auto leaver = std::make_unique<Leaver>();
    leaver->connection.reset(zvNewBusConnection(bus));
    Leaver* self = leaver.get();
    // Alternately the last topic (the bus drops the connection's entry) and
    // the whole connection.
    if (i % 2 == 0) {
      self->listener.setCallback([self](const char*, IBusEvent*) {
        EXPECT_TRUE(self->connection->unsubscribe("leave", &self->listener));
      });
    } else {
      self->listener.setCallback([self](const char*, IBusEvent*) { self->connection->close(); });
    }
    leaver->connection->subscribe("leave", &leaver->listener);
    leavers.push_back(std::move(leaver));
  }
  std::atomic<int> deletions{0};
  bus->send(nullptr, "leave/now", new CountingEvent(&deletions), true);
  EXPECT_EQ(deletions.load(), 1);
  for (const auto& leaver : leavers) EXPECT_EQ(leaver->listener.count.load(), 1);

  bus->send(nullptr, "leave/again", new CountingEvent(&deletions), true);
  EXPECT_EQ(deletions.load(), 2);
  for (const auto& leaver : leavers) EXPECT_EQ(leaver->listener.count.load(), 1);
}

// A synchronous listener deletes a connection that comes after its own in
// the bus's walk: once close has returned the connection may be deleted, so
// the walk must not reach it.
TEST(EventBusReentry, SynchronousListenerMayDeleteAConnectionTheSendHasNotReachedYet) {
  IEventBus* bus = zvGetEventBus(busName().c_str());
  std::unique_ptr<IBusConnection> a(zvNewBusConnection(bus));
  std::unique_ptr<IBusConnection> b(zvNewBusConnection(bus));
  // The walk goes in ascending address order of the connections.
  if (internalFace(b.get()) < internalFace(a.get())) std::swap(a, b);
  CallbackListener late;
  CallbackListener early([&](const char*, IBusEvent*) {
    b->close();
    b.reset();
  });
  a->subscribe("t", &early);
  b->subscribe("t", &late);
  std::atomic<int> deletions{0};
  bus->send(nullptr, "t", new CountingEvent(&deletions), true);
  EXPECT_EQ(early.count.load(), 1);
  EXPECT_EQ(late.count.load(), 0);
  EXPECT_EQ(deletions.load(), 1);
}

// Within one connection, a listener that removes itself or another listener
// while the connection walks its listeners: a removed listener is not
// called afterwards, and the others still are, once each.
TEST(EventBusReentry, ListenersRemovedDuringADeliveryAreNotCalledAfterwards) {
  IEventBus* bus = zvGetEventBus(busName().c_str());
  std::unique_ptr<IBusConnection> connection(zvNewBusConnection(bus));
  constexpr int kListeners = 8;
  std::vector<std::unique_ptr<CallbackListener>> listeners;
  for (int i = 0; i < kListeners; ++i) listeners.push_back(std::make_unique<CallbackListener>());
  std::sort(listeners.begin(), listeners.end());
  // The first removes itself and the last; the third removes itself.
  listeners[0]->setCallback([&](const char*, IBusEvent*) {
    connection->unsubscribeListener(listeners[0].get());
    connection->unsubscribeListener(listeners[kListeners - 1].get());
  });
  listeners[2]->setCallback(
      [&](const char* topic, IBusEvent*) { EXPECT_TRUE(connection->unsubscribe(topic, listeners[2].get())); });
  for (auto& listener : listeners) connection->subscribe("walk", listener.get());

  std::atomic<int> deletions{0};
  bus->send(nullptr, "walk", new CountingEvent(&deletions), true);
  for (int i = 0; i < kListeners; ++i) EXPECT_EQ(listeners[i]->count.load(), i == kListeners - 1 ? 0 : 1) << i;
  bus->send(nullptr, "walk", new CountingEvent(&deletions), true);
  for (int i = 0; i < kListeners; ++i) {
    const int expected = (i == 0 || i == 2) ? 1 : (i == kListeners - 1 ? 0 : 2);
    EXPECT_EQ(listeners[i]->count.load(), expected) << i;
  }
  EXPECT_EQ(deletions.load(), 2);
}

// Listeners on the dispatcher thread that subscribe and unsubscribe, send
// synchronously and relay asynchronously, while three host threads keep
// sending to them and a fourth changes the relaying connection. Every event
// reaches each sink once and is deleted once.
TEST(EventBusReentry, DispatcherListenersMaySubscribeAndSendWhileOthersSend) {
  IEventBus* bus = zvGetEventBus(busName().c_str());
  constexpr int kSenders = 3;
  constexpr int kEventsPerSender = 2000;
  constexpr int kEvents = kSenders * kEventsPerSender;
  std::atomic<int> inputDeletions{0};
  std::atomic<int> syncDeletions{0};
  std::atomic<int> relayDeletions{0};

  CallbackListener syncSink;
  CallbackListener relaySink;
  CallbackListener sideListener;
  std::unique_ptr<IBusConnection> sinks(zvNewBusConnection(bus));
  sinks->subscribe("sync/", &syncSink);
  sinks->subscribe("relay/", &relaySink);

  std::unique_ptr<IBusConnection> relay(zvNewBusConnection(bus));
  std::unique_ptr<IBusConnection> side(zvNewBusConnection(bus));
  CallbackListener ownListener;
  CallbackListener relayListener([&](const char*, IBusEvent*) {
    side->subscribe("side/topic", &sideListener);
    // Its own connection too, which another thread keeps changing.
    relay->subscribe("own/topic", &ownListener);
    relay->send("sync/x", new CountingEvent(&syncDeletions), true);
    relay->send("relay/x", new CountingEvent(&relayDeletions), false);
    relay->unsubscribeListener(&ownListener);
    side->unsubscribe("side/topic", &sideListener);
  });
  relay->subscribe("in/", &relayListener);
  std::atomic<bool> churning{true};
  std::thread churner([&] {
    CallbackListener churnListener;
    while (churning.load()) {
      relay->subscribe("churn", &churnListener);
      relay->unsubscribe("churn", &churnListener);
    }
  });

  std::vector<std::thread> senders;
  for (int s = 0; s < kSenders; ++s) {
    senders.emplace_back([&] {
      std::unique_ptr<IBusConnection> connection(zvNewBusConnection(bus));
      for (int i = 0; i < kEventsPerSender; ++i) {
        connection->send("in/event", new CountingEvent(&inputDeletions), false);
        // Some synchronous ones too, which hold nothing on the dispatcher.
        if (i % 16 == 0) connection->send("side/topic", new CountingEvent(&inputDeletions), true);
      }
    });
  }
  const bool finished = waitUntil(
      [&] {
        return relayListener.count.load() == kEvents && relaySink.count.load() == kEvents &&
               relayDeletions.load() == kEvents;
      },
      std::chrono::seconds(60));
  failOnHang(finished, "dispatcher listeners calling back into the bus");
  for (auto& sender : senders) sender.join();
  churning.store(false);
  churner.join();
  EXPECT_EQ(syncSink.count.load(), kEvents);
  EXPECT_EQ(syncDeletions.load(), kEvents);
  EXPECT_EQ(relaySink.count.load(), kEvents);
  EXPECT_EQ(relayDeletions.load(), kEvents);
  EXPECT_TRUE(waitUntil([&] { return inputDeletions.load() == kEvents + kSenders * (kEventsPerSender / 16); }));
}

// A listener that closes its own connection from inside an asynchronous
// delivery does not wait for itself, and hears nothing afterwards.
TEST(EventBusReentry, DispatcherListenerMayCloseItsOwnConnection) {
  IEventBus* bus = zvGetEventBus(busName().c_str());
  std::unique_ptr<IBusConnection> connection(zvNewBusConnection(bus));
  std::atomic<bool> closed{false};
  CallbackListener listener([&](const char*, IBusEvent*) {
    connection->close();
    closed.store(true);
  });
  connection->subscribe("t", &listener);
  std::atomic<int> deletions{0};
  {
    DispatcherHold hold(bus);
    for (int i = 0; i < 3; ++i) bus->send(nullptr, "t", new CountingEvent(&deletions), false);
  }
  failOnHang(waitUntil([&] { return closed.load(); }), "closing from inside the delivery");
  EXPECT_TRUE(waitUntil([&] { return deletions.load() == 3; }));
  EXPECT_EQ(listener.count.load(), 1);
}

// A connection that leaves while an asynchronous or synchronous delivery to
// it runs returns only once that delivery is over; nothing reaches it after.
class LeavingDuringADelivery : public testing::TestWithParam<bool> {};

TEST_P(LeavingDuringADelivery, LeaveReturnsOnlyAfterTheDeliveryEnds) {
  const bool synchronous = GetParam();
  IEventBus* bus = zvGetEventBus((busName() + (synchronous ? "Sync" : "Async")).c_str());
  std::unique_ptr<IBusConnection> connection(zvNewBusConnection(bus));
  std::atomic<bool> inside{false};
  std::atomic<bool> release{false};
  std::atomic<bool> left{false};
  std::atomic<int> afterLeaving{0};
  CallbackListener listener([&](const char*, IBusEvent*) {
    if (left.load()) afterLeaving.fetch_add(1);
    inside.store(true);
    while (!release.load()) std::this_thread::yield();
    if (left.load()) afterLeaving.fetch_add(1);
  });
  connection->subscribe("t", &listener);
  std::atomic<int> deletions{0};
  std::thread sender;
  if (synchronous) {
    sender = std::thread([&] { bus->send(nullptr, "t", new CountingEvent(&deletions), true); });
  } else {
    // All three queued before the first is taken.
    DispatcherHold hold(bus);
    for (int i = 0; i < 3; ++i) bus->send(nullptr, "t", new CountingEvent(&deletions), false);
  }
  ASSERT_TRUE(waitUntil([&] { return inside.load(); }));
  std::thread leaver([&] {
    connection->close();
    left.store(true);
  });
  // However long we give it, close must still be waiting for the delivery.
  EXPECT_FALSE(waitUntil([&] { return left.load(); }, std::chrono::milliseconds(50)));
  release.store(true);
  leaver.join();
  if (sender.joinable()) sender.join();
  EXPECT_TRUE(left.load());
  EXPECT_EQ(afterLeaving.load(), 0);
  const int sent = synchronous ? 1 : 3;
  EXPECT_TRUE(waitUntil([&] { return deletions.load() == sent; }));
}

// A dispatcher killed in the middle of a delivery never ends it: leaving
// must not wait for it once the thread is gone.
TEST(EventBusReentry, LeavingDoesNotWaitForADeliveryWhoseDispatcherWasKilled) {
  IEventBus* bus = zvGetEventBus(busName().c_str());
  std::unique_ptr<IBusConnection> connection(zvNewBusConnection(bus));
  StuckListener listener;
  connection->subscribe("t", &listener);
  std::atomic<int> deletions{0};
  ASSERT_TRUE(killDispatcherInside(bus, "t", &deletions, listener));
  std::atomic<bool> left{false};
  std::thread leaver([&] {
    connection->close();
    left.store(true);
  });
  failOnHang(waitUntil([&] { return left.load(); }), "leaving after the dispatcher was killed");
  leaver.join();
  connection.reset();
}

// A listener that deletes its own connection, synchronously or on the
// dispatcher, with another listener of that connection still to come in
// the walk: that one is not called, and nothing of the deleted connection
// is touched afterwards.
class DeletingItsOwnConnection : public testing::TestWithParam<bool> {};

TEST_P(DeletingItsOwnConnection, EndsTheDeliveryThere) {
  const bool synchronous = GetParam();
  IEventBus* bus = zvGetEventBus((busName() + (synchronous ? "Sync" : "Async")).c_str());
  auto* connection = zvNewBusConnection(bus);
  std::vector<std::unique_ptr<CallbackListener>> listeners;
  for (int i = 0; i < 3; ++i) listeners.push_back(std::make_unique<CallbackListener>());
  std::sort(listeners.begin(), listeners.end());
  std::atomic<bool> deleted{false};
  listeners[1]->setCallback([&](const char*, IBusEvent*) {
    delete connection;
    deleted.store(true);
  });
  for (auto& listener : listeners) connection->subscribe("t", listener.get());
  std::atomic<int> deletions{0};
  bus->send(nullptr, "t", new CountingEvent(&deletions), synchronous);
  bus->send(nullptr, "t", new CountingEvent(&deletions), synchronous);
  ASSERT_TRUE(waitUntil([&] { return deleted.load() && deletions.load() == 2; }));
  EXPECT_EQ(listeners[0]->count.load(), 1);
  EXPECT_EQ(listeners[1]->count.load(), 1);
  EXPECT_EQ(listeners[2]->count.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(Kinds, DeletingItsOwnConnection, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? "Synchronous" : "Asynchronous";
                         });

// Two connections whose listeners call into each other, each started from
// a thread of its own, round after round. Whatever the two threads meet
// inside, both go on, and every event is heard and deleted once.
enum class Cycle {
  // X's listener sends synchronously to Y and Y's to X; two host threads
  // send synchronously, one to X, one to Y.
  SynchronousBothWays,
  // The dispatcher delivers to X, whose listener sends synchronously to Y;
  // a host thread sends synchronously to Y, whose listener sends to X.
  DispatcherAndHostThread,
  // X's listener closes Y and subscribes it again, while Y's listener, on
  // another thread, sends synchronously to X.
  CloseWhileTheOtherSends,
};

class CrossingListeners : public testing::TestWithParam<Cycle> {};

TEST_P(CrossingListeners, NeitherThreadWaitsForTheOtherForEver) {
  const Cycle cycle = GetParam();
  IEventBus* bus = zvGetEventBus((busName() + std::to_string(static_cast<int>(cycle))).c_str());
  constexpr int kRounds = 20000;
  std::atomic<int> deletions{0};
  std::atomic<int> made{0};
  auto event = [&](int hop) {
    made.fetch_add(1);
    return new CountingEvent(&deletions, hop);
  };
  auto hop = [](IBusEvent* e) { return static_cast<CountingEvent*>(e)->id(); };

  std::unique_ptr<IBusConnection> x(zvNewBusConnection(bus));
  std::unique_ptr<IBusConnection> y(zvNewBusConnection(bus));
  CallbackListener xHears;
  CallbackListener yHears;
  CallbackListener zHears;
  switch (cycle) {
    case Cycle::SynchronousBothWays:
    case Cycle::DispatcherAndHostThread:
      // Forwarded once: an event that arrived from the other side stops.
      xHears.setCallback([&](const char*, IBusEvent* e) {
        if (hop(e) == 0) x->send("y", event(1), true);
      });
      yHears.setCallback([&](const char*, IBusEvent* e) {
        if (hop(e) == 0) y->send("x", event(1), true);
      });
      break;
    case Cycle::CloseWhileTheOtherSends:
      xHears.setCallback([&](const char*, IBusEvent*) {
        y->close();
        y->subscribe("y", &yHears);
      });
      yHears.setCallback([&](const char*, IBusEvent*) { y->send("z", event(1), true); });
      x->subscribe("z", &zHears);
      break;
  }
  x->subscribe("x", &xHears);
  y->subscribe("y", &yHears);

  const bool xFromDispatcher = cycle == Cycle::DispatcherAndHostThread;
  std::atomic<int> sendersDone{0};
  // Both start together, so their deliveries meet from the first round on.
  std::atomic<int> ready{0};
  auto startTogether = [&] {
    ready.fetch_add(1);
    while (ready.load() < 2) std::this_thread::yield();
  };
  std::thread toX([&] {
    std::unique_ptr<IBusConnection> from(zvNewBusConnection(bus));
    startTogether();
    for (int i = 0; i < kRounds; ++i) from->send("x", event(0), !xFromDispatcher);
    sendersDone.fetch_add(1);
  });
  std::thread toY([&] {
    std::unique_ptr<IBusConnection> from(zvNewBusConnection(bus));
    startTogether();
    for (int i = 0; i < kRounds; ++i) from->send("y", event(0), true);
    sendersDone.fetch_add(1);
  });
  const bool finished = waitUntil(
      [&] { return sendersDone.load() == 2 && deletions.load() == made.load() && xHears.count.load() >= kRounds; },
      std::chrono::seconds(60));
  failOnHang(finished, "listeners of two connections calling into each other");
  toX.join();
  toY.join();
  EXPECT_EQ(deletions.load(), made.load());
  if (cycle != Cycle::CloseWhileTheOtherSends) {
    // Each side hears its own sender's events and the other side's forwards.
    EXPECT_EQ(xHears.count.load(), 2 * kRounds);
    EXPECT_EQ(yHears.count.load(), 2 * kRounds);
  } else {
    EXPECT_EQ(xHears.count.load(), kRounds);
    EXPECT_EQ(zHears.count.load(), yHears.count.load());
  }
}

INSTANTIATE_TEST_SUITE_P(Cycles, CrossingListeners,
                         testing::Values(Cycle::SynchronousBothWays, Cycle::DispatcherAndHostThread,
                                         Cycle::CloseWhileTheOtherSends),
                         [](const testing::TestParamInfo<Cycle>& info) {
                           switch (info.param) {
                             case Cycle::SynchronousBothWays:
                               return "SynchronousBothWays";
                             case Cycle::DispatcherAndHostThread:
                               return "DispatcherAndHostThread";
                             case Cycle::CloseWhileTheOtherSends:
                               return "CloseWhileTheOtherSends";
                           }
                           return "";
                         });

// Tracks, from the bus's own reports, which topics each connection holds on
// the bus. It takes its time over a topic "busy", as observers that do
// real work do.
class HoldingObserver : public IBusObserver {
 public:
  void onSubscribe(const char* topic, IBusInternalConnection* connection) override { note(topic, connection, true); }
  void onUnsubscribe(const char* topic, IBusInternalConnection* connection) override {
    note(topic, connection, false);
  }
  bool holds(IBusInternalConnection* connection, const std::string& topic) {
    std::lock_guard<std::mutex> hold(mutex_);
    auto found = held_.find({connection, topic});
    return found != held_.end() && found->second;
  }

 private:
  void note(const char* topic, IBusInternalConnection* connection, bool held) {
    if (std::string_view(topic) == "busy")
      for (int i = 0; i < 100; ++i) __builtin_ia32_pause();
    std::lock_guard<std::mutex> hold(mutex_);
    held_[{connection, topic}] = held;
  }

  std::mutex mutex_;
  std::map<std::pair<IBusInternalConnection*, std::string>, bool> held_;
};

// One connection changed at once by a listener of its own, from inside a
// synchronous delivery, and by another thread. However their changes
// interleave, the bus ends holding the topic exactly when a listener does.
TEST(EventBusReentry, ChangesFromInsideADeliveryAndFromAnotherThreadReachTheBusInOrder) {
  IEventBus* bus = zvGetEventBus(busName().c_str());
  HoldingObserver observer;
  bus->addObserver(&observer);
  std::unique_ptr<IBusConnection> sender(zvNewBusConnection(bus));
  // Keeps the bus busy with changes of its own, so that the two changes
  // under test often find it so and have to wait for it.
  std::atomic<bool> busy{true};
  std::thread busyChanges([&] {
    std::unique_ptr<IBusConnection> other(zvNewBusConnection(bus));
    CallbackListener listener;
    while (busy.load()) {
      other->subscribe("busy", &listener);
      other->unsubscribe("busy", &listener);
    }
  });
  constexpr int kToggles = 50;
  Rounds rounds(2000, std::chrono::seconds(10));
  while (rounds.next()) {
    std::unique_ptr<IBusConnection> connection(zvNewBusConnection(bus));
    IBusInternalConnection* face = internalFace(connection.get());
    CallbackListener holder;
    int inside = 0;
    // Subscribes and unsubscribes the holder in turn, from inside the
    // delivery to its own connection.
    CallbackListener toggler([&](const char*, IBusEvent*) {
      if (inside++ % 2 == 0) {
        connection->subscribe("x", &holder);
      } else {
        connection->unsubscribe("x", &holder);
      }
    });
    connection->subscribe("toggle", &toggler);
    std::atomic<int> ready{0};
    std::thread other([&] {
      ready.fetch_add(1);
      while (ready.load() < 2) {
      }
      for (int i = 0; i < kToggles; ++i) {
        connection->unsubscribe("x", &holder);
        connection->subscribe("x", &holder);
      }
    });
    ready.fetch_add(1);
    while (ready.load() < 2) {
    }
    std::atomic<int> deletions{0};
    for (int i = 0; i < kToggles; ++i) sender->send("toggle", new CountingEvent(&deletions), true);
    other.join();
    // The holder holds "x" exactly when removing it takes its last topic.
    const bool busHeld = observer.holds(face, "x");
    const bool listenerHeld = connection->unsubscribe("x", &holder);
    EXPECT_EQ(busHeld, listenerHeld) << "round " << rounds.index();
    EXPECT_FALSE(observer.holds(face, "x")) << "round " << rounds.index();
    if (busHeld != listenerHeld) break;
  }
  busy.store(false);
  busyChanges.join();
  bus->removeObserver(&observer);
}

// Observers that take themselves and others off the bus while being told
// of a change: a removed observer is not told any more, the others are
// told once each, and the walk over them survives.
TEST(EventBusReentry, ObserversRemovedWhileBeingToldAreNotToldAfterwards) {
  IEventBus* bus = zvGetEventBus(busName().c_str());
  struct Removing : IBusObserver {
    std::function<void()> onCall;
    int told = 0;
    void onSubscribe(const char*, IBusInternalConnection*) override {
      ++told;
      if (onCall) onCall();
    }
    void onUnsubscribe(const char*, IBusInternalConnection*) override {
      ++told;
      if (onCall) onCall();
    }
  };
  constexpr int kObservers = 6;
  std::vector<std::unique_ptr<Removing>> observers;
  for (int i = 0; i < kObservers; ++i) observers.push_back(std::make_unique<Removing>());
  std::sort(observers.begin(), observers.end());
  // The first takes itself off and the last; the third takes itself off.
  observers[0]->onCall = [&] {
    bus->removeObserver(observers[0].get());
    bus->removeObserver(observers[kObservers - 1].get());
  };
  observers[2]->onCall = [&] { bus->removeObserver(observers[2].get()); };
  for (auto& observer : observers) bus->addObserver(observer.get());

  std::unique_ptr<IBusConnection> connection(zvNewBusConnection(bus));
  CallbackListener listener;
  connection->subscribe("t", &listener);
  for (int i = 0; i < kObservers; ++i) EXPECT_EQ(observers[i]->told, i == kObservers - 1 ? 0 : 1) << i;
  connection->close();
  for (int i = 0; i < kObservers; ++i) {
    const int expected = (i == 0 || i == 2) ? 1 : (i == kObservers - 1 ? 0 : 2);
    EXPECT_EQ(observers[i]->told, expected) << i;
  }
  for (auto& observer : observers) bus->removeObserver(observer.get());
}

INSTANTIATE_TEST_SUITE_P(Kinds, LeavingDuringADelivery, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? "Synchronous" : "Asynchronous";
                         });

}  // namespace
