#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <zvSystem/zvSystem.h>

#include "eventbus_support.h"

namespace {

using namespace zvtest;

// Shared by every event of the run: each event counts its own deliveries
// to the steady receiver and its deletions in slots of its own.
struct Ledger {
  explicit Ledger(int capacity) : steadyDeliveries(capacity), deletions(capacity) {}
  std::vector<std::atomic<int>> steadyDeliveries;
  std::vector<std::atomic<int>> deletions;
};

class LedgerEvent : public IBusEvent {
 public:
  LedgerEvent(Ledger* ledger, int id) : ledger_(ledger), id_(id) {}
  ~LedgerEvent() override { ledger_->deletions[id_].fetch_add(1); }
  int id() const { return id_; }

 private:
  Ledger* ledger_;
  int id_;
};

class SteadyListener : public IEventListener {
 public:
  explicit SteadyListener(Ledger* ledger) : ledger_(ledger) {}
  void onEvent(const char*, IBusEvent* event) override {
    ledger_->steadyDeliveries[static_cast<LedgerEvent*>(event)->id()].fetch_add(1);
  }

 private:
  Ledger* ledger_;
};

// Counts events that arrive while it is not subscribed: a connection must
// never deliver to a listener after removing it has returned.
class ChurningListener : public IEventListener {
 public:
  void onEvent(const char*, IBusEvent*) override {
    if (!subscribed.load()) lateDeliveries.fetch_add(1);
  }
  std::atomic<bool> subscribed{false};
  std::atomic<int> lateDeliveries{0};
};

TEST(EventBusStress, SendersAndSubscribersTogetherLoseDuplicateAndLeakNothing) {
  constexpr int kSenders = 3;
  constexpr int kChurners = 3;
  constexpr int kEventsPerSender = 10000;
  constexpr auto kTimeLimit = std::chrono::seconds(20);
  IEventBus* bus = zvGetEventBus("stress");
  Ledger ledger(kSenders * kEventsPerSender);

  SteadyListener steady(&ledger);
  std::unique_ptr<IBusConnection> steadyConnection(zvNewBusConnection(bus));
  steadyConnection->subscribe("stress", &steady);

  std::atomic<bool> sendersDone{false};
  // Senders stop early at the time limit on a slow machine.
  std::vector<int> sentBy(kSenders, 0);
  const auto deadline = std::chrono::steady_clock::now() + kTimeLimit;
  std::vector<std::thread> threads;
  for (int s = 0; s < kSenders; ++s) {
    threads.emplace_back([&, s] {
      std::unique_ptr<IBusConnection> connection(zvNewBusConnection(bus));
      for (int i = 0; i < kEventsPerSender && std::chrono::steady_clock::now() < deadline; ++i) {
        const int id = s * kEventsPerSender + i;
        const char* topic = (i % 3 == 0) ? "stress/a" : (i % 3 == 1) ? "stress/b" : "stressed";
        connection->send(topic, new LedgerEvent(&ledger, id), i % 4 == 0);
        sentBy[s] = i + 1;
      }
    });
  }
  std::vector<std::unique_ptr<ChurningListener>> churners;
  for (int c = 0; c < kChurners; ++c) churners.push_back(std::make_unique<ChurningListener>());
  for (int c = 0; c < kChurners; ++c) {
    threads.emplace_back([&, c] {
      ChurningListener* listener = churners[c].get();
      std::unique_ptr<IBusConnection> connection(zvNewBusConnection(bus));
      for (int round = 0; !sendersDone.load(); ++round) {
        listener->subscribed.store(true);
        connection->subscribe(round % 2 ? "stress/a" : "stress", listener);
        connection->subscribe("stress/b", listener);
        switch (round % 3) {
          case 0:
            connection->unsubscribeListener(listener);
            break;
          case 1:
            connection->close();
            break;
          default:
            connection.reset(zvNewBusConnection(bus));
            break;
        }
        listener->subscribed.store(false);
      }
    });
  }
  for (int s = 0; s < kSenders; ++s) threads[s].join();
  sendersDone.store(true);
  for (std::size_t t = kSenders; t < threads.size(); ++t) threads[t].join();

  auto wasSent = [&](int id) { return id % kEventsPerSender < sentBy[id / kEventsPerSender]; };
  const int capacity = kSenders * kEventsPerSender;
  // The steady receiver never left, so every event sent reaches it, and is
  // deleted afterwards.
  ASSERT_TRUE(waitUntil([&] {
    for (int id = 0; id < capacity; ++id)
      if (wasSent(id) && ledger.deletions[id].load() == 0) return false;
    return true;
  }));
  steadyConnection.reset();
  for (int id = 0; id < capacity; ++id) {
    const int expected = wasSent(id) ? 1 : 0;
    ASSERT_EQ(ledger.steadyDeliveries[id].load(), expected) << "event " << id;
    ASSERT_EQ(ledger.deletions[id].load(), expected) << "event " << id;
  }
  for (auto& churner : churners) EXPECT_EQ(churner->lateDeliveries.load(), 0);
}

// What every event of the reentrant stress counts into.
struct Counts {
  std::atomic<long> made{0};
  std::atomic<long> deleted{0};
};

// An event numbered within its origin (a sending thread) and its mode, so
// receivers can tell a lost, repeated or reordered one.
class NumberedEvent : public IBusEvent {
 public:
  NumberedEvent(Counts* counts, int origin, bool synchronous, long number)
      : counts_(counts), origin(origin), synchronous(synchronous), number(number) {
    counts_->made.fetch_add(1);
  }
  ~NumberedEvent() override { counts_->deleted.fetch_add(1); }
  NumberedEvent* copy() const { return new NumberedEvent(counts_, origin, synchronous, number); }

  Counts* const counts_;
  const int origin;
  const bool synchronous;
  const long number;
};

// Checks the numbers one receiver hears from each origin and mode: with
// `everyOne`, each exactly once and in order; otherwise in order, none
// twice.
class NumberCheck {
 public:
  explicit NumberCheck(const char* who, bool everyOne) : who_(who), everyOne_(everyOne) {}

  void hear(IBusEvent* event) {
    const auto* numbered = static_cast<NumberedEvent*>(event);
    std::lock_guard<std::mutex> hold(mutex_);
    long& last = last_.try_emplace({numbered->origin, numbered->synchronous}, -1).first->second;
    const bool fine = everyOne_ ? numbered->number == last + 1 : numbered->number > last;
    if (!fine && faults_++ == 0) {
      std::ostringstream text;
      text << who_ << ": from " << numbered->origin << (numbered->synchronous ? " sync" : " async") << " heard "
           << numbered->number << " after " << last;
      firstFault_ = text.str();
    }
    last = numbered->number;
    ++heard_;
  }
  // The last number heard from each origin and mode.
  std::map<std::pair<int, bool>, long> last() {
    std::lock_guard<std::mutex> hold(mutex_);
    return last_;
  }
  long faults() {
    std::lock_guard<std::mutex> hold(mutex_);
    return faults_;
  }
  std::string firstFault() {
    std::lock_guard<std::mutex> hold(mutex_);
    return firstFault_;
  }
  long heard() {
    std::lock_guard<std::mutex> hold(mutex_);
    return heard_;
  }

 private:
  const char* const who_;
  const bool everyOne_;
  std::mutex mutex_;
  std::map<std::pair<int, bool>, long> last_;
  long faults_ = 0;
  long heard_ = 0;
  std::string firstFault_;
};

class CheckingListener : public IEventListener {
 public:
  explicit CheckingListener(NumberCheck* check) : check_(check) {}
  void onEvent(const char*, IBusEvent* event) override { check_->hear(event); }

 private:
  NumberCheck* check_;
};

// Hears every event of every sender, passes each on asynchronously and
// every fourth synchronously as well, through its own connection.
class RelayingListener : public IEventListener {
 public:
  RelayingListener(NumberCheck* check, IBusConnection* via) : check_(check), via_(via) {}
  void onEvent(const char*, IBusEvent* event) override {
    check_->hear(event);
    const auto* numbered = static_cast<NumberedEvent*>(event);
    via_->send("relay/", numbered->copy(), false);
    if (numbered->number % 4 == 0) via_->send("echo/", numbered->copy(), true);
  }

 private:
  NumberCheck* check_;
  IBusConnection* via_;
};

// A listener that does nothing.
class CallbackListenerStub : public IEventListener {
 public:
  void onEvent(const char*, IBusEvent*) override {}
};

// One round of a churning thread: a connection the round's listener may
// close or delete from inside its deliveries, and a second connection it
// may delete. Whoever takes a connection out of its slot deletes it.
struct ChurnRound {
  std::atomic<IBusConnection*> own{nullptr};
  std::atomic<IBusConnection*> victim{nullptr};
  // Set once removing the listener, closing or deleting has returned: the
  // listener must not be called afterwards.
  std::atomic<bool> ownGone{false};
  std::atomic<bool> victimGone{false};
  std::atomic<long> late{0};
};

class VictimListener : public IEventListener {
 public:
  explicit VictimListener(ChurnRound* round) : round_(round) {}
  void onEvent(const char*, IBusEvent*) override {
    if (round_->victimGone.load()) round_->late.fetch_add(1);
  }

 private:
  ChurnRound* round_;
};

// Does something to its own bus or connection on most events it hears.
class ChurningReentrantListener : public IEventListener {
 public:
  ChurningReentrantListener(ChurnRound* round, Counts* counts, int origin)
      : round_(round),
        counts_(counts),
        origin_(origin),
        check_("churning listener, sent", false),
        relayCheck_("churning listener, relayed", false) {}

  void onEvent(const char* topic, IBusEvent* event) override {
    if (round_->ownGone.load()) round_->late.fetch_add(1);
    // What it subscribed that the topic matched.
    const char* subscribed = topic[0] == 'i' ? "in/" : "relay/";
    (topic[0] == 'i' ? check_ : relayCheck_).hear(event);
    IBusConnection* own = round_->own.load();
    if (!own) return;
    switch (heard_++ % 16) {
      case 1:
        // Changes its own subscription under way.
        own->unsubscribe(subscribed, this);
        own->subscribe(subscribed, this);
        break;
      case 3:
        own->subscribe("side/", &side_);
        own->unsubscribeListener(&side_);
        break;
      case 5:
        own->send("chatter/", new NumberedEvent(counts_, origin_, true, sent_++), true);
        break;
      case 7:
        own->send("chatter/", new NumberedEvent(counts_, origin_, false, sent_++), false);
        break;
      case 9:
        if (IBusConnection* victim = round_->victim.exchange(nullptr)) {
          delete victim;
          round_->victimGone.store(true);
        }
        break;
      case 11:
        if (heard_ % 3 == 0) {
          own->close();
          round_->ownGone.store(true);
        }
        break;
      case 13:
        if (heard_ % 5 == 0) {
          if (IBusConnection* taken = round_->own.exchange(nullptr)) {
            delete taken;
            round_->ownGone.store(true);
          }
        }
        break;
      default:
        break;
    }
  }

  long faults() { return check_.faults() + relayCheck_.faults(); }
  std::string firstFault() { return check_.firstFault() + relayCheck_.firstFault(); }

 private:
  ChurnRound* round_;
  Counts* counts_;
  int origin_;
  NumberCheck check_;
  NumberCheck relayCheck_;
  long heard_ = 0;
  long sent_ = 0;
  CallbackListenerStub side_;
};

// Long-lived senders, short-lived sending threads, and churning threads
// whose listeners call back into the bus as they hear events: they send
// both ways, subscribe and unsubscribe, close and delete connections, their
// own among them. A steady receiver hears every event exactly once, in the
// order each thread sent it, and so does the receiver of what it relays; no
// listener is called once the call that removed it has returned; every
// event is deleted once.
TEST(EventBusStress, ReentrantListenersAmongChurningThreadsLoseAndRepeatNothing) {
  const auto duration = zvtest::stressDuration("ZV_BUS_STRESS_SECONDS", 2);
  IEventBus* bus = zvGetEventBus("stress.reentrant");
  Counts counts;
  constexpr int kSenders = 4;
  constexpr int kChurners = 3;
  // Origins of the short-lived threads start here.
  constexpr int kFirstPassingOrigin = 1000;

  NumberCheck steadyCheck("steady receiver", true);
  NumberCheck relayCheck("relay receiver", true);
  NumberCheck echoCheck("echo receiver", false);
  std::unique_ptr<IBusConnection> steady(zvNewBusConnection(bus));
  RelayingListener steadyListener(&steadyCheck, steady.get());
  steady->subscribe("in/", &steadyListener);
  std::unique_ptr<IBusConnection> sinks(zvNewBusConnection(bus));
  CheckingListener relayListener(&relayCheck);
  CheckingListener echoListener(&echoCheck);
  CallbackListenerStub chatterListener;
  sinks->subscribe("relay/", &relayListener);
  sinks->subscribe("echo/", &echoListener);
  sinks->subscribe("chatter/", &chatterListener);

  std::atomic<bool> stop{false};
  std::atomic<long> late{0};
  std::atomic<long> churnedRounds{0};
  std::atomic<int> finished{0};
  std::vector<std::thread> threads;
  // Each sends a number sequence per mode; half of them are registered
  // threads, whose locks count.
  std::vector<std::map<bool, long>> sentBy(kSenders);
  for (int s = 0; s < kSenders; ++s) {
    threads.emplace_back([&, s] {
      HostThread self;
      if (s % 2 == 0) zvRegisterThread(&self);
      {
        std::unique_ptr<IBusConnection> connection(zvNewBusConnection(bus));
        long numbers[2] = {0, 0};
        for (long i = 0; !stop.load(); ++i) {
          const bool synchronous = i % 3 == 0;
          connection->send("in/sender", new NumberedEvent(&counts, s, synchronous, numbers[synchronous]++), synchronous);
        }
        sentBy[s] = {{false, numbers[0]}, {true, numbers[1]}};
      }
      if (s % 2 == 0) zvReleaseThread(&self);
      finished.fetch_add(1);
    });
  }
  // Threads that come and go, each sending a few events of its own.
  std::mutex passingMutex;
  std::map<int, std::map<bool, long>> sentByPassing;
  threads.emplace_back([&] {
    for (int origin = kFirstPassingOrigin; !stop.load(); ++origin) {
      std::thread passing([&, origin] {
        HostThread self;
        zvRegisterThread(&self);
        {
          std::unique_ptr<IBusConnection> connection(zvNewBusConnection(bus));
          long numbers[2] = {0, 0};
          for (int i = 0; i < 20; ++i) {
            const bool synchronous = i % 2 == 0;
            connection->send("in/passing", new NumberedEvent(&counts, origin, synchronous, numbers[synchronous]++),
                             synchronous);
          }
          std::lock_guard<std::mutex> hold(passingMutex);
          sentByPassing[origin] = {{false, numbers[0]}, {true, numbers[1]}};
        }
        zvReleaseThread(&self);
      });
      passing.join();
    }
    finished.fetch_add(1);
  });
  for (int c = 0; c < kChurners; ++c) {
    threads.emplace_back([&, c] {
      for (long round = 0; !stop.load(); ++round) {
        auto state = std::make_unique<ChurnRound>();
        auto listener = std::make_unique<ChurningReentrantListener>(state.get(), &counts, 100 + c);
        VictimListener victimListener(state.get());
        // Each set up before the listener can reach it: it might close or
        // delete it at once.
        IBusConnection* victim = zvNewBusConnection(bus);
        victim->subscribe("in/", &victimListener);
        state->victim.store(victim);
        IBusConnection* own = zvNewBusConnection(bus);
        own->subscribe("in/", listener.get());
        own->subscribe("relay/", listener.get());
        state->own.store(own);
        std::this_thread::sleep_for(std::chrono::microseconds(200 + 50 * (round % 7)));
        // Leaves by removing the listener, closing, or deleting, unless the
        // listener got there first.
        if (IBusConnection* own = state->own.exchange(nullptr)) {
          switch (round % 3) {
            case 0:
              own->unsubscribeListener(listener.get());
              break;
            case 1:
              own->close();
              break;
            default:
              break;
          }
          if (round % 3 != 2) state->ownGone.store(true);
          delete own;
        }
        state->ownGone.store(true);
        if (IBusConnection* victim = state->victim.exchange(nullptr)) {
          delete victim;
          state->victimGone.store(true);
        }
        state->victimGone.store(true);
        late.fetch_add(state->late.load());
        churnedRounds.fetch_add(1);
        EXPECT_EQ(listener->faults(), 0) << listener->firstFault();
      }
      finished.fetch_add(1);
    });
  }

  std::this_thread::sleep_for(duration);
  stop.store(true);
  const int threadCount = static_cast<int>(threads.size());
  const bool ended = waitUntil([&] { return finished.load() == threadCount; }, std::chrono::seconds(120));
  failOnHang(ended, "reentrant stress");
  for (auto& thread : threads) thread.join();
  // Every event ends deleted once the queue has drained.
  ASSERT_TRUE(waitUntil([&] { return counts.deleted.load() == counts.made.load(); }, std::chrono::seconds(60)))
      << counts.deleted.load() << " of " << counts.made.load() << " deleted";

  EXPECT_EQ(steadyCheck.faults(), 0) << steadyCheck.firstFault();
  EXPECT_EQ(relayCheck.faults(), 0) << relayCheck.firstFault();
  EXPECT_EQ(echoCheck.faults(), 0) << echoCheck.firstFault();
  EXPECT_EQ(late.load(), 0);
  // Nothing lost at the end either: the last number of each sequence came.
  std::map<std::pair<int, bool>, long> expected;
  for (int s = 0; s < kSenders; ++s)
    for (const auto& [synchronous, count] : sentBy[s])
      if (count > 0) expected[{s, synchronous}] = count - 1;
  for (const auto& [origin, sent] : sentByPassing)
    for (const auto& [synchronous, count] : sent)
      if (count > 0) expected[{origin, synchronous}] = count - 1;
  EXPECT_EQ(steadyCheck.last(), expected);
  EXPECT_EQ(relayCheck.last(), expected);
  steady.reset();
  sinks.reset();
  EXPECT_EQ(counts.deleted.load(), counts.made.load());
  // How much the run did, in the test's XML report.
  RecordProperty("events", std::to_string(counts.made.load()));
  RecordProperty("churned_rounds", std::to_string(churnedRounds.load()));
  RecordProperty("passing_threads", std::to_string(sentByPassing.size()));
}

}  // namespace
