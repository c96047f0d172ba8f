#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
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

}  // namespace
