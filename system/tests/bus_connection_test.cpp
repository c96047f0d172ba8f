#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <zvSystem/zvSystem.h>

#include "eventbus_support.h"

namespace {

using namespace zvtest;
using Call = RecordingObserver::Call;

// A bus of the test's own, an observer on it and one connection.
class BusConnectionTest : public testing::Test {
 protected:
  BusConnectionTest() {
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    bus_ = zvGetEventBus((std::string("connection.") + info->name()).c_str());
    bus_->addObserver(&observer_);
    connection_.reset(zvNewBusConnection(bus_));
    face_ = internalFace(connection_.get());
  }
  ~BusConnectionTest() override {
    connection_.reset();
    bus_->removeObserver(&observer_);
  }

  // Sends synchronously from nobody.
  void publish(const char* topic) { bus_->send(nullptr, topic, new CountingEvent(&deletions_), true); }

  IEventBus* bus_;
  RecordingObserver observer_;
  std::unique_ptr<IBusConnection> connection_;
  IBusInternalConnection* face_;
  std::atomic<int> deletions_{0};
};

TEST_F(BusConnectionTest, NullBusGivesNoConnection) { EXPECT_EQ(zvNewBusConnection(nullptr), nullptr); }

TEST_F(BusConnectionTest, TheBusHearsOfATopicOnlyForItsFirstAndLastListener) {
  RecordingListener first, second;
  connection_->subscribe("ab", &first);
  connection_->subscribe("ab", &second);
  EXPECT_EQ(observer_.takeCalls(), (std::vector<Call>{{"+ab", face_}}));

  EXPECT_TRUE(connection_->unsubscribe("ab", &first));
  EXPECT_TRUE(observer_.takeCalls().empty());
  publish("ab");
  EXPECT_EQ(second.count(), 1u);
  EXPECT_EQ(first.count(), 0u);

  EXPECT_TRUE(connection_->unsubscribe("ab", &second));
  EXPECT_EQ(observer_.takeCalls(), (std::vector<Call>{{"-ab", face_}}));
  publish("ab");
  EXPECT_EQ(second.count(), 1u);
}

TEST_F(BusConnectionTest, RemovingAListenerKeepsTopicsOthersHold) {
  RecordingListener both, other;
  connection_->subscribe("ab", &both);
  connection_->subscribe("cd", &both);
  connection_->subscribe("cd", &other);
  observer_.takeCalls();

  connection_->unsubscribeListener(&both);
  EXPECT_EQ(observer_.takeTopics(), std::vector<std::string>{"-ab"});
  publish("ab");
  publish("cd");
  EXPECT_EQ(both.count(), 0u);
  EXPECT_EQ(other.topics(), std::vector<std::string>{"cd"});

  connection_->unsubscribeListener(&both);
  connection_->unsubscribeListener(nullptr);
  EXPECT_TRUE(observer_.takeCalls().empty());
}

TEST_F(BusConnectionTest, UnsubscribeTellsWhetherTheListenerIsGone) {
  RecordingListener listener, stranger;
  connection_->subscribe("ab", &listener);
  connection_->subscribe("ab", &listener);
  EXPECT_EQ(observer_.takeTopics(), std::vector<std::string>{"+ab"});
  EXPECT_TRUE(connection_->unsubscribe("ab", &listener));
  EXPECT_FALSE(connection_->unsubscribe("ab", &listener));

  connection_->subscribe("ab", &listener);
  connection_->subscribe("cd", &listener);
  EXPECT_FALSE(connection_->unsubscribe("ab", &listener)) << "keeps cd";
  EXPECT_FALSE(connection_->unsubscribe("zz", &listener));
  EXPECT_FALSE(connection_->unsubscribe("cd", &stranger));
  EXPECT_FALSE(connection_->unsubscribe(nullptr, &listener));
  EXPECT_FALSE(connection_->unsubscribe("", &listener));
  EXPECT_FALSE(connection_->unsubscribe("cd", nullptr));
  EXPECT_TRUE(connection_->unsubscribe("cd", &listener));

  connection_->subscribe(nullptr, &listener);
  connection_->subscribe("", &listener);
  connection_->subscribe("ab", nullptr);
  EXPECT_EQ(observer_.takeTopics(), (std::vector<std::string>{"-ab", "+ab", "+cd", "-ab", "-cd"}));
}

TEST_F(BusConnectionTest, EachListenerGetsAMatchingEventOnce) {
  RecordingListener l1, l2;
  connection_->subscribe("ab", &l1);
  connection_->subscribe("abc", &l1);
  publish("abcd");
  EXPECT_EQ(l1.topics(), std::vector<std::string>{"abcd"});

  connection_->subscribe("cd", &l2);
  publish("abx");
  publish("cdx");
  EXPECT_EQ(l1.topics(), (std::vector<std::string>{"abcd", "abx"}));
  EXPECT_EQ(l2.topics(), std::vector<std::string>{"cdx"});
}

TEST_F(BusConnectionTest, ALoneListenerGetsWhateverTheConnectionIsGiven) {
  RecordingListener lone;
  connection_->subscribe("ab", &lone);
  CountingEvent event(&deletions_);
  face_->deliver("zz", &event);
  face_->deliver("", &event);
  face_->deliver(nullptr, &event);
  face_->deliver("zz", nullptr);
  EXPECT_EQ(lone.topics(), std::vector<std::string>{"zz"});
  EXPECT_EQ(deletions_.load(), 0) << "a connection never deletes an event";
}

TEST_F(BusConnectionTest, OwnListenersNeverHearTheConnectionsOwnEvents) {
  RecordingListener own;
  connection_->subscribe("ab", &own);
  std::unique_ptr<IBusConnection> peer(zvNewBusConnection(bus_));
  RecordingListener peerListener;
  peer->subscribe("ab", &peerListener);
  connection_->send("ab", new CountingEvent(&deletions_), true);
  connection_->send("abc", new CountingEvent(&deletions_), false);
  ASSERT_TRUE(peerListener.waitForCount(2));
  EXPECT_EQ(own.count(), 0u);
  ASSERT_TRUE(waitUntil([&] { return deletions_.load() == 2; }));
}

TEST_F(BusConnectionTest, CloseLeavesTheBusDiscardsQueuedEventsAndAllowsReuse) {
  RecordingListener a, b;
  connection_->subscribe("ab", &a);
  connection_->subscribe("cd", &b);
  observer_.takeCalls();
  {
    DispatcherHold hold(bus_);
    bus_->send(nullptr, "ab", new CountingEvent(&deletions_), false);
    bus_->send(nullptr, "cd", new CountingEvent(&deletions_), false);
    connection_->close();
    EXPECT_EQ(deletions_.load(), 2);
  }
  EXPECT_EQ(observer_.takeCalls(), (std::vector<Call>{{"-ab", face_}, {"-cd", face_}}));
  publish("ab");
  EXPECT_EQ(a.count() + b.count(), 0u);

  connection_->close();  // also when it holds nothing: the bus is told
  EXPECT_TRUE(observer_.takeCalls().empty());

  connection_->subscribe("ab", &a);
  EXPECT_EQ(observer_.takeCalls(), (std::vector<Call>{{"+ab", face_}}));
  bus_->send(nullptr, "ab", new CountingEvent(&deletions_), false);
  ASSERT_TRUE(a.waitForCount(1));
}

TEST_F(BusConnectionTest, DeletingThroughEitherFaceLeavesTheBus) {
  RecordingListener listener;
  IBusConnection* viaHost = zvNewBusConnection(bus_);
  viaHost->subscribe("x", &listener);
  IBusInternalConnection* viaBus = internalFace(zvNewBusConnection(bus_));
  dynamic_cast<IBusConnection*>(viaBus)->subscribe("y", &listener);
  observer_.takeCalls();
  IBusInternalConnection* hostFace = internalFace(viaHost);
  delete viaHost;
  delete viaBus;
  EXPECT_EQ(observer_.takeCalls(), (std::vector<Call>{{"-x", hostFace}, {"-y", viaBus}}));
  publish("x");
  publish("y");
  EXPECT_EQ(listener.count(), 0u);
}

TEST_F(BusConnectionTest, ChangesFromManyThreadsKeepTheBusInStepWithTheListeners) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 300;
  std::vector<std::unique_ptr<RecordingListener>> listeners;
  for (int i = 0; i < kThreads; ++i) listeners.push_back(std::make_unique<RecordingListener>());
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      for (int round = 0; round < kRounds; ++round) {
        connection_->subscribe("shared", listeners[i].get());
        connection_->unsubscribe("shared", listeners[i].get());
      }
      connection_->subscribe("shared", listeners[i].get());
    });
  }
  for (auto& thread : threads) thread.join();
  // Whatever the interleaving, the bus ends subscribed exactly when a
  // listener holds the topic.
  publish("shared");
  for (auto& listener : listeners) EXPECT_EQ(listener->count(), 1u);
  for (auto& listener : listeners) connection_->unsubscribeListener(listener.get());
  observer_.takeCalls();
  connection_->close();
  EXPECT_TRUE(observer_.takeCalls().empty()) << "no subscription left behind";
}

// A bus of a host's own: records what connections tell it, and delivers
// synchronously under a lock of its own to every connection subscribed to
// a prefix of the topic.
class HostBus : public IEventBus {
 public:
  void subscribe(const char* topic, IBusInternalConnection* connection) override {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    topics_[connection].insert(topic);
    calls_.push_back(std::string("+") + topic);
  }
  void unsubscribeAll(IBusInternalConnection* connection) override {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    topics_.erase(connection);
    calls_.push_back("*");
  }
  bool unsubscribe(const char* topic, IBusInternalConnection* connection) override {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    topics_[connection].erase(topic);
    calls_.push_back(std::string("-") + topic);
    return false;
  }
  void send(IBusInternalConnection* from, const char* topic, IBusEvent* event, bool) override {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    std::vector<IBusInternalConnection*> reached;
    for (const auto& [connection, topics] : topics_)
      for (const std::string& held : topics)
        if (connection != from && std::string_view(topic).substr(0, held.size()) == held) {
          reached.push_back(connection);
          break;
        }
    for (IBusInternalConnection* connection : reached) connection->deliver(topic, event);
    delete event;
  }
  void addObserver(IBusObserver*) override {}
  void removeObserver(IBusObserver*) override {}
  const char* getName() override { return "host"; }

  std::vector<std::string> takeCalls() {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    return std::exchange(calls_, {});
  }

 private:
  std::recursive_mutex mutex_;
  std::map<IBusInternalConnection*, std::set<std::string>> topics_;
  std::vector<std::string> calls_;
};

TEST(BusConnectionOnAHostBus, TellsItOfFirstAndLastListenersAndPassesItsDeliveriesOn) {
  HostBus bus;
  std::atomic<int> deletions{0};
  {
    std::unique_ptr<IBusConnection> connection(zvNewBusConnection(&bus));
    RecordingListener first;
    RecordingListener second;
    // Leaves from inside a delivery the host bus makes under its own lock.
    class Leaving : public IEventListener {
     public:
      explicit Leaving(IBusConnection* connection) : connection_(connection) {}
      void onEvent(const char* topic, IBusEvent*) override {
        ++heard;
        connection_->unsubscribe(topic, this);
      }
      int heard = 0;

     private:
      IBusConnection* connection_;
    } leaving(connection.get());
    connection->subscribe("ab", &first);
    connection->subscribe("ab", &second);
    connection->subscribe("cd", &leaving);
    EXPECT_EQ(bus.takeCalls(), (std::vector<std::string>{"+ab", "+cd"}));

    bus.send(nullptr, "abc", new CountingEvent(&deletions), true);
    bus.send(nullptr, "cd", new CountingEvent(&deletions), true);
    bus.send(nullptr, "cd", new CountingEvent(&deletions), true);
    EXPECT_EQ(first.topics(), std::vector<std::string>{"abc"});
    EXPECT_EQ(second.topics(), std::vector<std::string>{"abc"});
    EXPECT_EQ(leaving.heard, 1);
    EXPECT_EQ(bus.takeCalls(), std::vector<std::string>{"-cd"});

    connection->unsubscribeListener(&first);
    EXPECT_TRUE(bus.takeCalls().empty()) << "the second listener still holds ab";
  }
  EXPECT_EQ(bus.takeCalls(), std::vector<std::string>{"*"});
  EXPECT_EQ(deletions.load(), 3);
}

// A listener deletes its connection from inside a delivery the host bus
// makes: alone, or with another listener still to come in the walk, which
// is then not called. Nothing of the deleted connection is touched after.
TEST(BusConnectionOnAHostBus, DeletingItsOwnConnectionFromAListenerEndsTheDeliveryThere) {
  class Listener : public IEventListener {
   public:
    explicit Listener(IBusConnection** connection) : connection_(connection) {}
    void onEvent(const char*, IBusEvent*) override {
      ++heard;
      if (!deletes) return;
      delete *connection_;
      *connection_ = nullptr;
    }
    bool deletes = false;
    int heard = 0;

   private:
    IBusConnection** connection_;
  };
  for (const bool alone : {true, false}) {
    HostBus bus;
    std::atomic<int> deletions{0};
    IBusConnection* connection = zvNewBusConnection(&bus);
    std::vector<std::unique_ptr<Listener>> listeners;
    for (int i = 0; i < (alone ? 1 : 2); ++i) listeners.push_back(std::make_unique<Listener>(&connection));
    // The walk goes in ascending address order: the first one deletes.
    std::sort(listeners.begin(), listeners.end());
    listeners[0]->deletes = true;
    for (auto& listener : listeners) connection->subscribe("ab", listener.get());
    bus.takeCalls();
    bus.send(nullptr, "ab", new CountingEvent(&deletions), true);
    EXPECT_EQ(connection, nullptr);
    EXPECT_EQ(listeners[0]->heard, 1);
    if (!alone) {
      EXPECT_EQ(listeners[1]->heard, 0);
    }
    EXPECT_EQ(deletions.load(), 1);
    EXPECT_EQ(bus.takeCalls(), std::vector<std::string>{"*"});
  }
}

}  // namespace
