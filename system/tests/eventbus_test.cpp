#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <memory>
#include <thread>

#include <zvSystem/zvSystem.h>

#include "eventbus_support.h"

namespace {

using namespace zvtest;

// Buses live until the process ends, so each test takes names of its own.
std::string busName(const char* suffix = "") {
  const auto* info = testing::UnitTest::GetInstance()->current_test_info();
  return std::string(info->test_suite_name()) + "." + info->name() + suffix;
}

// Connections with one recording listener each, subscribed to `topic`.
struct Subscribed {
  Subscribed(IEventBus* bus, const char* topic, std::atomic<int>* deletions = nullptr)
      : listener(deletions), connection(zvNewBusConnection(bus)) {
    connection->subscribe(topic, &listener);
  }
  RecordingListener listener;
  std::unique_ptr<IBusConnection> connection;
};

TEST(EventBusManager, NamesAreCaseSensitiveAndEachBusIsMadeOnce) {
  IEventBus* bus = zvGetEventBus("a");
  ASSERT_NE(bus, nullptr);
  EXPECT_EQ(zvGetEventBus("a"), bus);
  EXPECT_STREQ(bus->getName(), "a");
  EXPECT_TRUE(zvIsEventBus("a"));
  EXPECT_FALSE(zvIsEventBus("A"));
  EXPECT_EQ(zvGetEventBus(nullptr), nullptr);
  EXPECT_FALSE(zvIsEventBus(nullptr));

  EXPECT_FALSE(zvIsEventBus(""));
  IEventBus* unnamed = zvGetEventBus("");
  ASSERT_NE(unnamed, nullptr);
  EXPECT_NE(unnamed, bus);
  EXPECT_STREQ(unnamed->getName(), "");
  EXPECT_TRUE(zvIsEventBus(""));
}

TEST(EventBusManager, ThreadsAskingTogetherForANewNameGetOneBus) {
  const std::string name = busName();
  constexpr int kThreads = 8;
  std::array<IEventBus*, kThreads> buses{};
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      ready.fetch_add(1);
      while (ready.load() < kThreads) {
      }
      buses[i] = zvGetEventBus(name.c_str());
    });
  }
  for (auto& thread : threads) thread.join();
  for (IEventBus* bus : buses) EXPECT_EQ(bus, buses[0]);
  EXPECT_NE(buses[0], nullptr);
}

TEST(EventBus, IsARunningThreadThatListenersSeeAsTheirCurrentThread) {
  IEventBus* bus = zvGetEventBus(busName().c_str());
  IThread* dispatcher = dispatcherOf(bus);
  ASSERT_NE(dispatcher, nullptr);
  ASSERT_TRUE(waitUntil([&] { return dispatcher->getStatus() == RUNNING; }));
  EXPECT_NE(dispatcher->getId(), 0);

  Subscribed receiver(bus, "t");
  std::atomic<int> deletions{0};
  bus->send(nullptr, "t", new CountingEvent(&deletions), false);
  ASSERT_TRUE(receiver.listener.waitForCount(1));
  const Delivery delivery = receiver.listener.deliveries()[0];
  EXPECT_EQ(delivery.thread, dispatcher);
  EXPECT_EQ(delivery.threadId, dispatcher->getId());

  // Synchronous deliveries run on the sender's (unregistered) thread.
  bus->send(nullptr, "t", new CountingEvent(&deletions), true);
  EXPECT_EQ(receiver.listener.deliveries()[1].thread, nullptr);
  EXPECT_EQ(receiver.listener.deliveries()[1].threadId, osThreadId());
}

// How many connections match, and whether the send is synchronous: the
// event is deleted once, only after its last delivery.
struct OwnershipCase {
  int receivers;
  bool synchronous;
};

// Cases are printed field by field: the padding bytes gtest would print
// otherwise are uninitialised, which memcheck reports.
void PrintTo(const OwnershipCase& c, std::ostream* out) {
  *out << c.receivers << (c.synchronous ? " synchronous" : " asynchronous");
}

class EventOwnership : public testing::TestWithParam<OwnershipCase> {};

TEST_P(EventOwnership, EventIsDeletedOnceAfterItsLastDelivery) {
  const OwnershipCase c = GetParam();
  IEventBus* bus = zvGetEventBus(busName().c_str());
  std::atomic<int> deletions{0};
  std::vector<std::unique_ptr<Subscribed>> receivers;
  for (int i = 0; i < c.receivers; ++i) receivers.push_back(std::make_unique<Subscribed>(bus, "ev", &deletions));
  Subscribed other(bus, "other", &deletions);

  bus->send(nullptr, "ev", new CountingEvent(&deletions), c.synchronous);
  if (c.receivers == 0 || c.synchronous) {
    EXPECT_EQ(deletions.load(), 1) << "deleted before send returned";
  }
  for (auto& receiver : receivers) {
    ASSERT_TRUE(receiver->listener.waitForCount(1));
    EXPECT_EQ(receiver->listener.deliveries()[0].deletionsThen, 0);
  }
  ASSERT_TRUE(waitUntil([&] { return deletions.load() == 1; }));
  EXPECT_EQ(other.listener.count(), 0u);
  receivers.clear();
  EXPECT_EQ(deletions.load(), 1);
}

INSTANTIATE_TEST_SUITE_P(Receivers, EventOwnership,
                         testing::Values(OwnershipCase{0, true}, OwnershipCase{0, false}, OwnershipCase{1, true},
                                         OwnershipCase{1, false}, OwnershipCase{3, true},
                                         OwnershipCase{3, false}),
                         [](const testing::TestParamInfo<OwnershipCase>& info) {
                           return std::to_string(info.param.receivers) +
                                  (info.param.synchronous ? "Synchronous" : "Asynchronous");
                         });

TEST(EventBus, AsynchronousSendToThreeMakesThreeDeliveriesOfOneEvent) {
  IEventBus* bus = zvGetEventBus(busName().c_str());
  std::atomic<int> deletions{0};
  // One listener shared by the three connections records the order.
  RecordingListener listener(&deletions);
  std::vector<std::unique_ptr<IBusConnection>> connections;
  for (int i = 0; i < 3; ++i) {
    connections.emplace_back(zvNewBusConnection(bus));
    connections.back()->subscribe("x", &listener);
  }
  {
    DispatcherHold hold(bus);
    bus->send(nullptr, "x", new CountingEvent(&deletions), false);
    EXPECT_EQ(deletions.load(), 0);
  }
  ASSERT_TRUE(listener.waitForCount(3));
  ASSERT_TRUE(waitUntil([&] { return deletions.load() == 1; }));
  for (const Delivery& delivery : listener.deliveries()) EXPECT_EQ(delivery.deletionsThen, 0);
  const auto deliveries = listener.deliveries();
  EXPECT_EQ(deliveries[0].event, deliveries[1].event);
  EXPECT_EQ(deliveries[1].event, deliveries[2].event);
}

// A connection face that records which connection each delivery reached.
class OrderProbe : public IBusInternalConnection {
 public:
  explicit OrderProbe(std::vector<IBusInternalConnection*>* order, std::mutex* mutex)
      : order_(order), mutex_(mutex) {}
  void deliver(const char*, IBusEvent*) override {
    std::lock_guard<std::mutex> hold(*mutex_);
    order_->push_back(this);
  }

 private:
  std::vector<IBusInternalConnection*>* order_;
  std::mutex* mutex_;
};

TEST(EventBus, QueuedDeliveriesFollowConnectionAddressOrder) {
  IEventBus* bus = zvGetEventBus(busName().c_str());
  std::vector<IBusInternalConnection*> order;
  std::mutex mutex;
  std::vector<std::unique_ptr<OrderProbe>> probes;
  for (int i = 0; i < 5; ++i) {
    probes.push_back(std::make_unique<OrderProbe>(&order, &mutex));
    bus->subscribe("p", probes.back().get());
  }
  std::atomic<int> deletions{0};
  bus->send(nullptr, "p", new CountingEvent(&deletions), false);
  ASSERT_TRUE(waitUntil([&] { return deletions.load() == 1; }));
  std::vector<IBusInternalConnection*> expected;
  for (auto& probe : probes) expected.push_back(probe.get());
  std::sort(expected.begin(), expected.end());
  {
    std::lock_guard<std::mutex> hold(mutex);
    EXPECT_EQ(order, expected);
  }
  for (auto& probe : probes) bus->unsubscribeAll(probe.get());
}

TEST(EventBus, SenderNeverReceivesItsOwnEventButANullSenderReachesAll) {
  IEventBus* bus = zvGetEventBus(busName().c_str());
  Subscribed a(bus, "ab");
  Subscribed b(bus, "ab");
  std::atomic<int> deletions{0};
  for (bool synchronous : {true, false}) {
    a.connection->send("abc", new CountingEvent(&deletions), synchronous);
  }
  ASSERT_TRUE(b.listener.waitForCount(2));
  bus->send(nullptr, "ab", new CountingEvent(&deletions), true);
  ASSERT_TRUE(waitUntil([&] { return deletions.load() == 3; }));
  EXPECT_EQ(a.listener.topics(), std::vector<std::string>{"ab"});
  EXPECT_EQ(b.listener.topics(), (std::vector<std::string>{"abc", "abc", "ab"}));
}

TEST(EventBus, AsynchronousEventsFromOneThreadArriveInSendOrder) {
  IEventBus* bus = zvGetEventBus(busName().c_str());
  std::atomic<int> deletions{0};
  Subscribed receiver(bus, "seq", &deletions);
  constexpr int kEvents = 2000;
  for (int i = 0; i < kEvents; ++i) bus->send(nullptr, "seq", new CountingEvent(&deletions, i), false);
  ASSERT_TRUE(receiver.listener.waitForCount(kEvents));
  const auto deliveries = receiver.listener.deliveries();
  for (int i = 0; i < kEvents; ++i) ASSERT_EQ(deliveries[i].eventId, i);
  ASSERT_TRUE(waitUntil([&] { return deletions.load() == kEvents; }));
}

struct PrefixCase {
  const char* topic;
  bool delivered;
};

void PrintTo(const PrefixCase& c, std::ostream* out) { *out << c.topic << (c.delivered ? " delivered" : " not delivered"); }

class PrefixMatch : public testing::TestWithParam<PrefixCase> {};

TEST_P(PrefixMatch, SubscriptionIsACaseSensitivePrefix) {
  IEventBus* bus = zvGetEventBus("prefix-match");
  Subscribed receiver(bus, "ab");
  std::atomic<int> deletions{0};
  bus->send(nullptr, GetParam().topic, new CountingEvent(&deletions), true);
  EXPECT_EQ(receiver.listener.count(), GetParam().delivered ? 1u : 0u);
  EXPECT_EQ(deletions.load(), 1);
}

INSTANTIATE_TEST_SUITE_P(Topics, PrefixMatch,
                         testing::Values(PrefixCase{"ab", true}, PrefixCase{"abc", true}, PrefixCase{"ab/x", true},
                                         PrefixCase{"a", false}, PrefixCase{"AB", false},
                                         PrefixCase{"xab", false}, PrefixCase{"b", false}),
                         [](const testing::TestParamInfo<PrefixCase>& info) {
                           std::string name;
                           for (const char* c = info.param.topic; *c; ++c)
                             name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                           return name + "_" + std::to_string(info.index);
                         });

TEST(EventBus, SendWithoutTopicOrEventLeavesTheEventWithTheCaller) {
  IEventBus* bus = zvGetEventBus(busName().c_str());
  Subscribed receiver(bus, "a");
  std::atomic<int> deletions{0};
  {
    CountingEvent event(&deletions);
    for (bool synchronous : {true, false}) {
      bus->send(nullptr, nullptr, &event, synchronous);
      bus->send(nullptr, "", &event, synchronous);
      bus->send(nullptr, "a", nullptr, synchronous);
    }
    EXPECT_EQ(deletions.load(), 0);
  }
  EXPECT_EQ(receiver.listener.count(), 0u);
}

TEST(EventBus, ObserversHearEverySubscribeAndUnsubscribeCall) {
  IEventBus* bus = zvGetEventBus(busName().c_str());
  RecordingObserver observer;
  bus->addObserver(&observer);
  OrderProbe connection(nullptr, nullptr);
  IBusInternalConnection* c = &connection;

  bus->subscribe("ab", c);
  bus->subscribe("ab", c);  // already held: heard again
  EXPECT_FALSE(bus->unsubscribe("zz", c));  // not held: heard all the same
  EXPECT_FALSE(bus->unsubscribe("ab", c));
  bus->subscribe(nullptr, c);
  bus->subscribe("", c);
  bus->subscribe("ab", nullptr);
  EXPECT_FALSE(bus->unsubscribe(nullptr, c));
  EXPECT_FALSE(bus->unsubscribe("", c));
  using Call = RecordingObserver::Call;
  EXPECT_EQ(observer.takeCalls(), (std::vector<Call>{{"+ab", c}, {"+ab", c}, {"-zz", c}, {"-ab", c}}));

  bus->subscribe("cd", c);
  bus->subscribe("a", c);
  observer.takeCalls();
  bus->unsubscribeAll(c);
  EXPECT_EQ(observer.takeCalls(), (std::vector<Call>{{"-a", c}, {"-cd", c}}));
  bus->unsubscribeAll(c);
  EXPECT_TRUE(observer.takeCalls().empty());

  bus->removeObserver(&observer);
  bus->subscribe("ab", c);
  EXPECT_TRUE(observer.takeCalls().empty());
  bus->unsubscribeAll(c);
}

TEST(EventBus, AddObserverReplaysSubscriptionsByConnectionThenTopicOrder) {
  IEventBus* bus = zvGetEventBus(busName().c_str());
  std::array<OrderProbe, 3> probes{OrderProbe(nullptr, nullptr), OrderProbe(nullptr, nullptr),
                                   OrderProbe(nullptr, nullptr)};
  std::vector<IBusInternalConnection*> connections;
  for (auto& probe : probes) connections.push_back(&probe);
  // Subscribed in descending address order, topics longest first.
  std::sort(connections.rbegin(), connections.rend());
  for (IBusInternalConnection* connection : connections)
    for (const char* topic : {"bbb", "b\xff", "ba", "c"}) bus->subscribe(topic, connection);

  RecordingObserver observer;
  bus->addObserver(&observer);
  std::vector<RecordingObserver::Call> expected;
  std::sort(connections.begin(), connections.end());
  for (IBusInternalConnection* connection : connections)
    for (const char* topic : {"+c", "+ba", "+b\xff", "+bbb"}) expected.push_back({topic, connection});
  EXPECT_EQ(observer.takeCalls(), expected);

  // A second add replays again but still calls the observer once per event.
  bus->addObserver(&observer);
  EXPECT_EQ(observer.takeCalls(), expected);
  bus->subscribe("d", connections[0]);
  EXPECT_EQ(observer.takeCalls().size(), 1u);

  bus->removeObserver(&observer);
  bus->removeObserver(&observer);
  bus->removeObserver(nullptr);
  bus->addObserver(nullptr);
  EXPECT_TRUE(observer.takeCalls().empty());
  for (IBusInternalConnection* connection : connections) bus->unsubscribeAll(connection);
}

TEST(EventBus, LeavingDiscardsQueuedDeliveriesButOthersStillGetTheirs) {
  IEventBus* bus = zvGetEventBus(busName().c_str());
  std::atomic<int> onlyLeaverDeletions{0};
  std::atomic<int> sharedDeletions{0};
  Subscribed leaver(bus, "only");
  leaver.connection->subscribe("both", &leaver.listener);
  Subscribed stayer(bus, "both");
  {
    DispatcherHold hold(bus);
    bus->send(nullptr, "only", new CountingEvent(&onlyLeaverDeletions), false);
    bus->send(nullptr, "both", new CountingEvent(&sharedDeletions), false);
    leaver.connection.reset();
    // Its only dispatcher was discarded; the shared event waits for the
    // other connection.
    EXPECT_EQ(onlyLeaverDeletions.load(), 1);
    EXPECT_EQ(sharedDeletions.load(), 0);
  }
  ASSERT_TRUE(stayer.listener.waitForCount(1));
  ASSERT_TRUE(waitUntil([&] { return sharedDeletions.load() == 1; }));
  EXPECT_EQ(leaver.listener.count(), 0u);
}

TEST(EventBus, AfterStopAsynchronousSendsStayQueuedAndSynchronousOnesArrive) {
  IEventBus* bus = zvGetEventBus(busName().c_str());
  IThread* dispatcher = dispatcherOf(bus);
  ASSERT_TRUE(waitUntil([&] { return dispatcher->getStatus() == RUNNING; }));
  EXPECT_EQ(dispatcher->stop(3000), ENDED);
  EXPECT_FALSE(dispatcher->start(false));

  std::atomic<int> deletions{0};
  Subscribed receiver(bus, "s");
  bus->send(nullptr, "s", new CountingEvent(&deletions), false);
  EXPECT_EQ(receiver.listener.count(), 0u);
  EXPECT_EQ(deletions.load(), 0) << "a queued event stays alive";
  bus->send(nullptr, "s", new CountingEvent(&deletions), true);
  EXPECT_EQ(receiver.listener.count(), 1u);
  EXPECT_EQ(deletions.load(), 1);
  // Leaving discards what never will be delivered.
  receiver.connection->close();
  EXPECT_EQ(deletions.load(), 2);
}

}  // namespace
