// A bus's dispatcher thread ended or parked from outside while it works:
// terminated between two deliveries, killed inside a synchronous delivery
// its listener made, suspended while a connection leaves.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <zvSystem/zvSystem.h>

#include "eventbus_support.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

using namespace zvtest;

std::string busName(int trial = 0) {
  const auto* info = testing::UnitTest::GetInstance()->current_test_info();
  return std::string(info->test_suite_name()) + "." + info->name() + "." + std::to_string(trial);
}

// Ends the run if the test is not over within the limit: a thread ended
// inside the C library's allocator leaves it locked, and the next allocation
// of any thread, the test's included, then waits for good.
class Watchdog {
 public:
  explicit Watchdog(const char* what, std::chrono::seconds limit = std::chrono::seconds(60))
      : thread_([this, what, limit] {
          const auto until = std::chrono::steady_clock::now() + limit;
          while (!over_.load()) {
            if (std::chrono::steady_clock::now() >= until) {
              // Nothing that could allocate.
              const std::string_view hung = "hung: ";
              ssize_t ignored = write(2, hung.data(), hung.size());
              ignored = write(2, what, std::strlen(what));
              ignored = write(2, "\n", 1);
              (void)ignored;
              std::_Exit(1);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
          }
        }) {}
  ~Watchdog() {
    over_.store(true);
    thread_.join();
  }

 private:
  std::atomic<bool> over_{false};
  std::thread thread_;
};

// Counts, per event, its deliveries and deletions.
struct Ledger {
  explicit Ledger(int events) : delivered(events), deleted(events) {}
  std::vector<std::atomic<int>> delivered;
  std::vector<std::atomic<int>> deleted;
};

// Owns a buffer of its own, so that its deletion goes through the C
// library's allocator.
class BufferEvent : public IBusEvent {
 public:
  BufferEvent(Ledger* ledger, int id) : ledger_(ledger), id_(id), buffer_(64 * 1024, static_cast<char>(id)) {}
  // Reads its buffer through and frees it before it counts itself deleted,
  // as an event that checks or flushes what it carries would.
  ~BufferEvent() override {
    long sum = 0;
    for (char c : buffer_) sum += c;
    checksum.store(sum, std::memory_order_relaxed);
    std::vector<char>().swap(buffer_);
    ledger_->deleted[id_].fetch_add(1);
  }
  static inline std::atomic<long> checksum{0};
  int id() const { return id_; }

 private:
  Ledger* ledger_;
  int id_;
  std::vector<char> buffer_;
};

class LedgerListener : public IEventListener {
 public:
  explicit LedgerListener(Ledger* ledger) : ledger_(ledger) {}
  void onEvent(const char*, IBusEvent* event) override {
    // Allocates as listeners do, so a turn spends time in the allocator.
    std::vector<char> scratch(4096, 1);
    ledger_->delivered[static_cast<BufferEvent*>(event)->id()].fetch_add(scratch[0]);
  }

 private:
  Ledger* ledger_;
};

// terminate() ends the dispatcher only between two turns: an event it took
// from the queue is delivered and deleted; the others stay queued until the
// connection leaves, which deletes them. None is lost or delivered twice.
TEST(EventBusDispatcher, TerminateLosesNoEventItTookFromTheQueue) {
  constexpr int kTrials = 40;
  constexpr int kEvents = 200;
  const Watchdog watchdog("terminating dispatchers in the middle of their streams");
  for (int trial = 0; trial < kTrials; ++trial) {
    IEventBus* bus = zvGetEventBus(busName(trial).c_str());
    Ledger ledger(kEvents);
    LedgerListener listener(&ledger);
    std::unique_ptr<IBusConnection> connection(zvNewBusConnection(bus));
    connection->subscribe("t", &listener);
    for (int id = 0; id < kEvents; ++id) bus->send(nullptr, "t", new BufferEvent(&ledger, id), false);
    // Somewhere inside the stream, a different place each trial.
    const int after = 1 + trial * (kEvents / 2) / kTrials;
    ASSERT_TRUE(waitUntil([&] { return ledger.delivered[after].load() > 0; }));
    dispatcherOf(bus)->terminate(5000);
    ASSERT_EQ(dispatcherOf(bus)->getStatus(), ENDED);
    connection.reset();
    for (int id = 0; id < kEvents; ++id) {
      ASSERT_LE(ledger.delivered[id].load(), 1) << "trial " << trial << ", event " << id;
      ASSERT_EQ(ledger.deleted[id].load(), 1) << "trial " << trial << ", event " << id << ", delivered " << ledger.delivered[id].load();
    }
  }
}

// The dispatcher's listener on one connection sends synchronously to
// another, whose listener never returns; the dispatcher is killed there.
// Closing the connection it was delivering to returns: nothing runs there
// any more.
TEST(EventBusDispatcher, CloseDoesNotWaitForADispatcherKilledInsideASynchronousSend) {
  IEventBus* bus = zvGetEventBus(busName().c_str());
  std::unique_ptr<IBusConnection> first(zvNewBusConnection(bus));
  std::unique_ptr<IBusConnection> second(zvNewBusConnection(bus));
  std::atomic<int> deletions{0};
  class Forwarder : public IEventListener {
   public:
    Forwarder(IBusConnection* via, std::atomic<int>* deletions) : via_(via), deletions_(deletions) {}
    void onEvent(const char*, IBusEvent*) override {
#if defined(__SANITIZE_ADDRESS__)
      // The event sent here is never deleted: its delivery never ends.
      __lsan::ScopedDisabler leaksIgnored;
#endif
      via_->send("second", new CountingEvent(deletions_), true);
    }

   private:
    IBusConnection* via_;
    std::atomic<int>* deletions_;
  } forwarder(first.get(), &deletions);
  StuckListener stuck;
  first->subscribe("first", &forwarder);
  second->subscribe("second", &stuck);
  ASSERT_TRUE(killDispatcherInside(bus, "first", &deletions, stuck));
  std::atomic<bool> closed{false};
  std::thread closer([&] {
    second->close();
    first->close();
    closed.store(true);
  });
  failOnHang(waitUntil([&] { return closed.load(); }), "closing after the dispatcher was killed");
  closer.join();
  // The bus still serves synchronous sends.
  RecordingListener later;
  second->subscribe("later", &later);
  bus->send(nullptr, "later", new CountingEvent(&deletions), true);
  EXPECT_EQ(later.count(), 1u);
}

// While the dispatcher is suspended, wherever it was in its stream of
// deliveries, a connection leaves without waiting for it, and hears nothing
// after leaving, once the dispatcher runs again.
TEST(EventBusDispatcher, CloseDoesNotWaitForASuspendedDispatcher) {
  std::atomic<int> afterwards{0};
  IEventBus* bus = zvGetEventBus(busName().c_str());
  IThread* dispatcher = dispatcherOf(bus);
  ASSERT_TRUE(waitUntil([&] { return dispatcher->getStatus() == RUNNING; }));
  constexpr int kTrials = 20;
  constexpr int kEvents = 400;
  for (int trial = 0; trial < kTrials; ++trial) {
    std::atomic<bool> closed{false};
    std::atomic<int> afterClose{0};
    std::atomic<int> heard{0};
    class Listener : public IEventListener {
     public:
      Listener(std::atomic<bool>* closed, std::atomic<int>* afterClose, std::atomic<int>* heard)
          : closed_(closed), afterClose_(afterClose), heard_(heard) {}
      void onEvent(const char*, IBusEvent*) override {
        if (closed_->load()) afterClose_->fetch_add(1);
        heard_->fetch_add(1);
        for (int i = 0; i < 200; ++i) __builtin_ia32_pause();
      }

     private:
      std::atomic<bool>* closed_;
      std::atomic<int>* afterClose_;
      std::atomic<int>* heard_;
    } listener(&closed, &afterClose, &heard);
    std::unique_ptr<IBusConnection> connection(zvNewBusConnection(bus));
    connection->subscribe("t", &listener);
    std::atomic<int> deletions{0};
    for (int i = 0; i < kEvents; ++i) bus->send(nullptr, "t", new CountingEvent(&deletions), false);
    const int after = 1 + trial * (kEvents / 2) / kTrials;
    ASSERT_TRUE(waitUntil([&] { return heard.load() >= after; }));
    // A dispatcher in the middle of a turn suspends itself at the turn's
    // end, so the wait for it is left short and its status watched.
    dispatcher->suspend(10);
    ASSERT_TRUE(waitUntil([&] { return dispatcher->getStatus() == SUSPENDED; })) << "trial " << trial;
    std::thread closer([&] {
      connection->close();
      closed.store(true);
    });
    const bool returned = waitUntil([&] { return closed.load(); }, std::chrono::seconds(5));
    EXPECT_TRUE(returned) << "close waited for the suspended dispatcher, trial " << trial;
    EXPECT_EQ(dispatcher->resume(), RUNNING);
    closer.join();
    EXPECT_TRUE(waitUntil([&] { return deletions.load() == kEvents; })) << "trial " << trial;
    EXPECT_EQ(afterClose.load(), 0) << "trial " << trial;
    if (!returned) break;
  }
  // Suspended and resumed so often, it still delivers.
  RecordingListener listener;
  std::unique_ptr<IBusConnection> connection(zvNewBusConnection(bus));
  connection->subscribe("after", &listener);
  bus->send(nullptr, "after", new CountingEvent(&afterwards), false);
  EXPECT_TRUE(listener.waitForCount(1));
  EXPECT_EQ(dispatcher->getStatus(), RUNNING);
}

}  // namespace
