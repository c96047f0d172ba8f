// Listeners that call back into their bus or connection while they are
// being delivered to, and connections that leave while a delivery to them
// is under way. Listeners should not do this, but it must never corrupt
// memory, lose or repeat a delivery, or deadlock.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <zvSystem/zvSystem.h>

#include "eventbus_support.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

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

// A deadlock leaves threads that can never be joined: report it and end the
// run instead of hanging until the test's time-out.
void failOnDeadlock(bool finished, const char* what) {
  if (finished) return;
  std::fprintf(stderr, "deadlocked: %s\n", what);
  std::fflush(stderr);
  std::_Exit(1);
}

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
  failOnDeadlock(finished, "dispatcher listeners calling back into the bus");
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
  failOnDeadlock(waitUntil([&] { return closed.load(); }), "closing from inside the delivery");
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
  std::atomic<bool> inside{false};
  // Spins on an atomic alone, so the kill finds it holding nothing of the C
  // library.
  CallbackListener listener([&](const char*, IBusEvent*) {
    inside.store(true);
    for (;;) __builtin_ia32_pause();
  });
  connection->subscribe("t", &listener);
  std::atomic<int> deletions{0};
  {
    // The killed delivery's event is never deleted.
#if defined(__SANITIZE_ADDRESS__)
    __lsan::ScopedDisabler leaksIgnored;
#endif
    bus->send(nullptr, "t", new CountingEvent(&deletions), false);
  }
  ASSERT_TRUE(waitUntil([&] { return inside.load(); }));
  ASSERT_TRUE(dispatcherOf(bus)->kill());
  std::atomic<bool> left{false};
  std::thread leaver([&] {
    connection->close();
    left.store(true);
  });
  failOnDeadlock(waitUntil([&] { return left.load(); }), "leaving after the dispatcher was killed");
  leaver.join();
  connection.reset();
}

INSTANTIATE_TEST_SUITE_P(Kinds, LeavingDuringADelivery, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? "Synchronous" : "Asynchronous";
                         });

}  // namespace
