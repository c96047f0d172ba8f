// zvSystem's object factories, and the first uses of what they make, with
// each allocation failing in turn: the factory gives null or a working
// object, the handle exports their failed results, nothing is thrown out of
// an export, and AddressSanitizer sees no leak or use after free.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <new>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include <zvSystem/zvSystem.h>

#include "elsewhere.h"
#include "failing_allocator.h"
#include "ipc_test_message.h"
#include "test_support.h"

namespace {

using zvtest::allocationFailed;
using zvtest::finishesElsewhere;
using zvtest::Armed;
using zvtest::sweepBothWays;

// A name no other test or process uses.
std::string uniqueName(const char* what) {
  static std::atomic<int> next{0};
  return std::string("zv-alloc-") + what + "-" + std::to_string(getpid()) + "-" + std::to_string(next++);
}

// Whether /dev/shm holds an object whose name contains `name`.
bool leftInSharedMemory(const std::string& name) {
  const std::unique_ptr<DIR, int (*)(DIR*)> directory(opendir("/dev/shm"), closedir);
  if (!directory) return false;
  while (const dirent* entry = readdir(directory.get())) {
    if (std::strstr(entry->d_name, name.c_str()) != nullptr) return true;
  }
  return false;
}

// Handles, made and used on a thread that has looked nothing up yet, so
// that what a thread sets up at its first lookup fails too.
TEST(SystemAllocationFailure, HandleFactoriesAndFirstUse) {
  sweepBothWays([] {
    zvtest::onFreshThread([] {
      ZvHandle mutex = nullptr;
      ZvHandle event = nullptr;
      ZvHandle semaphore = nullptr;
      bool waited = false;
      bool released = false;
      bool signalled = false;
      bool taken = false;
      {
        Armed armed;
        EXPECT_NO_THROW({
          mutex = zvCreateMutex();
          event = zvCreateEvent();
          semaphore = zvCreateSemaphore(1, 2);
          waited = zvWaitForMutex(mutex, 0);
          released = waited && zvReleaseMutex(mutex);
          signalled = zvSignalEvent(event) && zvWaitForEvent(event, 0);
          taken = zvWaitForSemaphore(semaphore, 0);
        });
      }
      if (mutex == nullptr || event == nullptr || semaphore == nullptr) {
        EXPECT_TRUE(allocationFailed());
      }
      EXPECT_EQ(waited, mutex != nullptr);
      EXPECT_EQ(released, mutex != nullptr);
      if (event != nullptr) {
        EXPECT_TRUE(signalled);
      }
      if (semaphore != nullptr) {
        EXPECT_TRUE(taken);
      }
      if (mutex != nullptr) {
        // Free for another thread: the failed call left no hold behind.
        EXPECT_TRUE(finishesElsewhere([&] {
          EXPECT_TRUE(zvWaitForMutex(mutex, -1));
          zvReleaseMutex(mutex);
        }));
      }
      bool closed = true;
      {
        Armed armed;
        EXPECT_NO_THROW({
          if (mutex != nullptr) closed = zvCloseMutex(mutex) && closed;
          if (event != nullptr) closed = zvCloseEvent(event) && closed;
          if (semaphore != nullptr) closed = zvCloseSemaphore(semaphore) && closed;
        });
      }
      EXPECT_TRUE(closed);
    });
  });
}

TEST(SystemAllocationFailure, AtomsAndLocker) {
  sweepBothWays([] {
    ILongAtom* ids = nullptr;
    IEnumAtom* status = nullptr;
    ILocker* locker = nullptr;
    {
      Armed armed;
      EXPECT_NO_THROW({
        ids = zvNewIDGenerator();
        status = zvNewAtomicStatus();
        locker = zvNewLocker();
      });
    }
    std::unique_ptr<ILongAtom> ownedIds(ids);
    std::unique_ptr<IEnumAtom> ownedStatus(status);
    std::unique_ptr<ILocker> ownedLocker(locker);
    if (ids == nullptr || status == nullptr || locker == nullptr) {
      EXPECT_TRUE(allocationFailed());
    }
    if (ids != nullptr) {
      EXPECT_EQ(ids->next(), 1);
    }
    if (status != nullptr) {
      EXPECT_EQ(status->add(3), 3);
    }
    if (locker != nullptr) {
      ASSERT_TRUE(locker->lock(0));
      locker->unlock();
    }
  });
}

// The factories; what the objects then do with the operating system is
// theirs.
TEST(SystemAllocationFailure, SharedMemoryAndChannelFactories) {
  sweepBothWays([] {
    const std::string name = uniqueName("ipc");
    const std::string channelName = name + "c";
    sys::ipc::ISharedMem* block = nullptr;
    sys::ipc::ISharedChn* channel = nullptr;
    sys::ipc::IChannel* server = nullptr;
    sys::ipc::IChannel* client = nullptr;
    {
      Armed armed;
      EXPECT_NO_THROW({
        block = zvNewSharedMem(name.c_str(), 64, 4);
        channel = zvNewSharedChn(channelName.c_str(), 64, 4);
        server = zvNewChannel(name.c_str(), 4096, true);
        client = zvNewChannel(name.c_str(), 4096, false);
      });
    }
    std::unique_ptr<sys::ipc::ISharedMem> ownedBlock(block);
    std::unique_ptr<sys::ipc::ISharedChn> ownedChannel(channel);
    std::unique_ptr<sys::ipc::IChannel> ownedServer(server);
    std::unique_ptr<sys::ipc::IChannel> ownedClient(client);
    if (block == nullptr || channel == nullptr || server == nullptr || client == nullptr) {
      EXPECT_TRUE(allocationFailed());
    }
    if (block != nullptr) {
      EXPECT_EQ(block->getSize(), 64u);
      EXPECT_EQ(block->getName(), name);
      EXPECT_FALSE(block->isOpen());
    }
    if (server != nullptr) {
      EXPECT_FALSE(server->isOpen());
    }
    ownedServer.reset();
    ownedClient.reset();
    // A set-up cut short by a failure leaves no named object behind.
    EXPECT_FALSE(leftInSharedMemory(name));
  });
}

class NoEvent : public sys::eventbus::IBusEvent {};

class Counter : public sys::eventbus::IEventListener {
 public:
  void onEvent(const char*, sys::eventbus::IBusEvent*) override { ++events; }
  std::atomic<int> events{0};
};

// Stops a bus's dispatcher, once it has started: a stop asked before then
// would be lost.
void stopDispatcher(sys::eventbus::IEventBus* bus) {
  auto* dispatcher = dynamic_cast<IThread*>(bus);
  ASSERT_NE(dispatcher, nullptr);
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (dispatcher->getStatus() != RUNNING && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  dispatcher->stop(5000);
  EXPECT_EQ(dispatcher->getStatus(), ENDED);
}

// A bus lives until the process ends; each run makes its own and stops its
// dispatcher afterwards.
TEST(SystemAllocationFailure, EventBusesAndConnections) {
  sweepBothWays([] {
    const std::string name = uniqueName("bus");
    sys::eventbus::IEventBus* bus = nullptr;
    {
      Armed armed;
      EXPECT_NO_THROW(bus = zvGetEventBus(name.c_str()));
    }
    if (bus == nullptr) {
      EXPECT_TRUE(allocationFailed());
      EXPECT_FALSE(zvIsEventBus(name.c_str()));
      return;
    }
    EXPECT_EQ(zvGetEventBus(name.c_str()), bus);
    sys::eventbus::IBusConnection* receiving = nullptr;
    sys::eventbus::IBusConnection* sending = nullptr;
    {
      Armed armed;
      EXPECT_NO_THROW({
        receiving = zvNewBusConnection(bus);
        sending = zvNewBusConnection(bus);
      });
    }
    std::unique_ptr<sys::eventbus::IBusConnection> ownedReceiving(receiving);
    std::unique_ptr<sys::eventbus::IBusConnection> ownedSending(sending);
    if (receiving == nullptr || sending == nullptr) {
      EXPECT_TRUE(allocationFailed());
    }
    if (receiving != nullptr && sending != nullptr) {
      Counter counter;
      receiving->subscribe("topic", &counter);
      sending->send("topic", new NoEvent, true);
      EXPECT_EQ(counter.events.load(), 1);
      receiving->close();
    }
    auto* dispatcher = dynamic_cast<IThread*>(bus);
    ASSERT_NE(dispatcher, nullptr);
    dispatcher->stop(5000);
  });
}

// Counts itself, so that a test sees every event deleted exactly once.
class LiveEvent : public sys::eventbus::IBusEvent {
 public:
  explicit LiveEvent(std::atomic<int>& live) : live_(live) { ++live_; }
  ~LiveEvent() override { --live_; }

 private:
  std::atomic<int>& live_;
};

// What a bus tells its observers, counted without allocating.
class TallyObserver : public sys::eventbus::IBusObserver {
 public:
  void onSubscribe(const char*, sys::eventbus::IBusInternalConnection*) override { ++subscribed; }
  void onUnsubscribe(const char*, sys::eventbus::IBusInternalConnection*) override { ++unsubscribed; }
  int subscribed = 0;
  int unsubscribed = 0;
};

// A subscription is made whole or not at all, on the connection and on the
// bus alike; an asynchronous send either queues its deliveries or deletes
// its event; deleting a connection never fails and takes its queued
// deliveries with it. The dispatcher is stopped first, so that deliveries
// stay queued.
TEST(SystemAllocationFailure, BusSubscriptionsSendsAndClosing) {
  sweepBothWays([] {
    sys::eventbus::IEventBus* bus = zvGetEventBus(uniqueName("changes").c_str());
    ASSERT_NE(bus, nullptr);
    stopDispatcher(bus);
    TallyObserver observer;
    bus->addObserver(&observer);
    std::unique_ptr<sys::eventbus::IBusConnection> sending(zvNewBusConnection(bus));
    std::unique_ptr<sys::eventbus::IBusConnection> other(zvNewBusConnection(bus));
    sys::eventbus::IBusConnection* receiving = zvNewBusConnection(bus);
    ASSERT_TRUE(sending && other && receiving);
    Counter first;
    Counter second;
    Counter third;
    Counter fourth;
    receiving->subscribe("a", &first);
    receiving->subscribe("a", &fourth);
    other->subscribe("a", &third);
    std::atomic<int> live{0};
    // More than a connection leaving takes out at a time without memory.
    for (int i = 0; i < 20; ++i) sending->send("a", new LiveEvent(live), false);
    bool firstLeft = false;
    {
      Armed armed;
      try {
        receiving->subscribe("b", &second);
      } catch (const std::bad_alloc&) {
      }
      try {
        sending->send("a", new LiveEvent(live), false);
      } catch (const std::bad_alloc&) {
      }
      try {
        receiving->unsubscribeListener(&first);
        firstLeft = true;
      } catch (const std::bad_alloc&) {
      }
    }
    // Made again, the subscription holds whatever the first try left.
    receiving->subscribe("b", &second);
    sending->send("b", new LiveEvent(live), true);
    EXPECT_EQ(second.events.load(), 1);
    // The bus keeps "a" for as long as a listener of the connection holds it.
    receiving->unsubscribe("a", &fourth);
    sending->send("a", new LiveEvent(live), true);
    EXPECT_EQ(first.events.load(), firstLeft ? 0 : 1);
    EXPECT_EQ(third.events.load(), 1);
    {
      Armed armed;
      delete receiving;
    }
    other.reset();
    sending.reset();
    // Every event deleted, none left queued; the observer heard every
    // subscription end.
    EXPECT_EQ(live.load(), 0);
    EXPECT_EQ(observer.subscribed, observer.unsubscribed);
    bus->removeObserver(&observer);
  });
}

// A channel's receive gives the message or null, and throws nothing.
TEST(SystemAllocationFailure, ChannelReceive) {
  const std::string type = "a type too long to be kept in place";
  const std::string data = "the message's data";
  sweepBothWays([&] {
    const std::string name = uniqueName("receive");
    std::unique_ptr<sys::ipc::IChannel> server(zvNewChannel(name.c_str(), 4096, true));
    std::unique_ptr<sys::ipc::IChannel> client(zvNewChannel(name.c_str(), 4096, false));
    ASSERT_TRUE(server && client);
    ASSERT_TRUE(server->accept(-1));
    zvtest::TestMessage message(type, data);
    ASSERT_TRUE(server->send(&message));
    sys::ipc::IMessage* received = nullptr;
    {
      Armed armed;
      EXPECT_NO_THROW(received = client->receive(10000));
    }
    std::unique_ptr<sys::ipc::IMessage> owned(received);
    if (received == nullptr) {
      EXPECT_TRUE(allocationFailed());
    } else {
      EXPECT_EQ(received->getType(), type);
      EXPECT_EQ(std::string(received->getData(), received->getSize()), data);
    }
  });
}

// create and open of shared memory give true or false, and throw nothing;
// a block that reports true works, or lacks only what it could not make.
TEST(SystemAllocationFailure, SharedMemoryCreateAndOpen) {
  sweepBothWays([] {
    const std::string name = uniqueName("attach");
    std::unique_ptr<sys::ipc::ISharedMem> block(zvNewSharedMem(name.c_str(), 64, 4));
    std::unique_ptr<sys::ipc::ISharedChn> channel(zvNewSharedChn((name + "c").c_str(), 64, 4));
    std::unique_ptr<sys::ipc::ISharedMem> opened(zvNewSharedMem(name.c_str(), 64, 4));
    std::unique_ptr<sys::ipc::ISharedChn> channelOpened(zvNewSharedChn((name + "c").c_str(), 64, 4));
    ASSERT_TRUE(block && channel && opened && channelOpened);
    bool created[2] = {};
    bool open[2] = {};
    {
      Armed armed;
      EXPECT_NO_THROW({
        created[0] = block->create();
        created[1] = channel->create();
        open[0] = created[0] && opened->open();
        open[1] = created[1] && channelOpened->open();
      });
    }
    if (!created[0] || !created[1] || !open[0] || !open[1]) {
      EXPECT_TRUE(allocationFailed());
    }
    const char text[] = "shared";
    if (open[0] && block->write(text, sizeof text, 1000) == sizeof text) {
      char back[sizeof text] = {};
      if (opened->read(back, sizeof back, 1000) == sizeof back) {
        EXPECT_STREQ(back, text);
      }
    }
    block.reset();
    channel.reset();
    opened.reset();
    channelOpened.reset();
    EXPECT_FALSE(leftInSharedMemory(name));
  });
}


// A first attach whose process-wide set-up finds no memory leaves that
// set-up to the next attach, and a fork afterwards goes through: the fork
// handlers the set-up installs are installed once, not once per try (a
// second would wait for the lock the first took before the fork).
TEST(SystemAllocationFailure, ForkAfterAFirstAttachThatFoundNoMemory) {
  sweepBothWays([] {
    std::unique_ptr<sys::ipc::ISharedMem> block(zvNewSharedMem(uniqueName("first").c_str(), 64, 4));
    ASSERT_NE(block, nullptr);
    bool created = false;
    {
      Armed armed;
      EXPECT_NO_THROW(created = block->create());
    }
    if (!created) {
      EXPECT_TRUE(allocationFailed());
    }
  });
  EXPECT_TRUE(finishesElsewhere([] {
    const pid_t child = fork();
    if (child == 0) _exit(0);
    int status = 0;
    if (child > 0) waitpid(child, &status, 0);
  })) << "the fork waits for a lock its own handlers took";
}

// Kept reachable, so that a leak checker at exit does not report them.
sys::ipc::ISharedMem* blockHeldAtExit = nullptr;
Armed* armedAtExit = nullptr;

// A process that exits holding a block lets go of it at exit, and what it
// then sweeps needs memory; when none is left the process still exits with
// its own status instead of ending in std::terminate.
TEST(SystemAllocationFailure, ExitWithoutMemoryWhileHoldingABlock) {
  const std::string name = uniqueName("exit");
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    blockHeldAtExit = zvNewSharedMem(name.c_str(), 64, 4);
    if (blockHeldAtExit == nullptr || !blockHeldAtExit->create()) _exit(2);
    zvtest::beginTrial(1, zvtest::Persistence::kFromKOn);
    armedAtExit = new Armed;  // still armed while the exit handlers run
    std::exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << (WIFSIGNALED(status) ? "ended by signal " + std::to_string(WTERMSIG(status)) : "exit status " + std::to_string(WEXITSTATUS(status)));
  EXPECT_FALSE(leftInSharedMemory(name));
}

// Counts its deletions.
class CountedEvent : public sys::eventbus::IBusEvent {
 public:
  explicit CountedEvent(std::atomic<int>* deletions) : deletions_(deletions) {}
  ~CountedEvent() override { deletions_->fetch_add(1); }

 private:
  std::atomic<int>* deletions_;
};

class NumberedEvent : public CountedEvent {
 public:
  NumberedEvent(std::atomic<int>* deletions, int n) : CountedEvent(deletions), number(n) {}
  const int number;
};

class CountingObserver : public sys::eventbus::IBusObserver {
 public:
  void onSubscribe(const char*, sys::eventbus::IBusInternalConnection*) override { ++subscribed; }
  void onUnsubscribe(const char*, sys::eventbus::IBusInternalConnection*) override { ++unsubscribed; }
  std::atomic<int> subscribed{0};
  std::atomic<int> unsubscribed{0};
};

// A connection leaving, by close or delete, with deliveries still queued
// for it and an observer to tell, whatever memory is left: the deletion
// neither throws nor ends the process, its queued events are deleted once,
// the observer hears of its topics, and another thread finds the bus free.
TEST(SystemAllocationFailure, LeavingAnEventBus) {
  sweepBothWays([] {
    sys::eventbus::IEventBus* bus = zvGetEventBus(uniqueName("leaving").c_str());
    ASSERT_NE(bus, nullptr);
    // Asynchronous deliveries stay queued.
    IThread* dispatcher = dynamic_cast<IThread*>(bus);
    ASSERT_TRUE(zvtest::waitUntil([&] { return dispatcher->getStatus() == RUNNING; }));
    EXPECT_EQ(dispatcher->stop(5000), ENDED);
    CountingObserver observer;
    bus->addObserver(&observer);
    std::atomic<int> deletions{0};
    Counter counter;
    sys::eventbus::IBusConnection* closing = zvNewBusConnection(bus);
    sys::eventbus::IBusConnection* deleted = zvNewBusConnection(bus);
    ASSERT_NE(closing, nullptr);
    ASSERT_NE(deleted, nullptr);
    closing->subscribe("t", &counter);
    closing->subscribe("u", &counter);
    deleted->subscribe("t", &counter);
    for (int i = 0; i < 40; ++i) bus->send(nullptr, "t", new CountedEvent(&deletions), false);
    {
      Armed armed;
      EXPECT_NO_THROW({
        closing->close();
        delete deleted;
      });
    }
    EXPECT_EQ(deletions.load(), 40);
    EXPECT_EQ(observer.unsubscribed.load(), 3);
    EXPECT_TRUE(finishesElsewhere([&] {
      closing->subscribe("t", &counter);
      bus->send(nullptr, "t", new CountedEvent(&deletions), true);
      delete closing;
    }));
    EXPECT_EQ(counter.events.load(), 1);
    bus->removeObserver(&observer);
  });
}

// Sends when memory runs out: none throws; an event the bus took is deleted
// once, after whatever deliveries its send could queue, which are all of
// them or none; a synchronous send needs no memory; the bus goes on
// working for other threads.
TEST(SystemAllocationFailure, SendingOnAnEventBus) {
  sweepBothWays([] {
    // A new bus each run, so that its queue has to grow.
    sys::eventbus::IEventBus* bus = zvGetEventBus(uniqueName("sending").c_str());
    ASSERT_NE(bus, nullptr);
    Counter bothFirst;
    Counter bothSecond;
    Counter one;
    Counter longTopic;
    Counter now;
    std::unique_ptr<sys::eventbus::IBusConnection> first(zvNewBusConnection(bus));
    std::unique_ptr<sys::eventbus::IBusConnection> second(zvNewBusConnection(bus));
    ASSERT_TRUE(first && second);
    first->subscribe("both", &bothFirst);
    second->subscribe("both", &bothSecond);
    second->subscribe("one", &one);
    // Too long for a delivery to keep it inline.
    first->subscribe("long/", &longTopic);
    second->subscribe("now", &now);
    std::atomic<int> deletions{0};
    CountedEvent* events[] = {new CountedEvent(&deletions), new CountedEvent(&deletions),
                              new CountedEvent(&deletions), new CountedEvent(&deletions)};
    // The queue is left one short of full, as a new one is, so that it has
    // to grow in the middle of the first send's deliveries.
    IThread* dispatcher = dynamic_cast<IThread*>(bus);
    ASSERT_TRUE(dispatcher->lock(-1));
    constexpr int kQueuedBefore = 15;
    for (int i = 0; i < kQueuedBefore; ++i) bus->send(nullptr, "one", new CountedEvent(&deletions), false);
    {
      Armed armed;
      EXPECT_NO_THROW({
        bus->send(nullptr, "both", events[0], false);
        bus->send(nullptr, "one", events[1], false);
        bus->send(nullptr, "long/topic/that/is/longer/than/any/inline/copy", events[2], false);
        bus->send(nullptr, "now", events[3], true);
      });
    }
    dispatcher->unlock();
    EXPECT_TRUE(zvtest::waitUntil([&] { return deletions.load() == kQueuedBefore + 4; }));
    EXPECT_EQ(bothFirst.events.load(), bothSecond.events.load());
    EXPECT_LE(bothFirst.events.load(), 1);
    EXPECT_GE(one.events.load(), kQueuedBefore);
    EXPECT_LE(one.events.load(), kQueuedBefore + 1);
    EXPECT_LE(longTopic.events.load(), 1);
    EXPECT_EQ(now.events.load(), 1);
    EXPECT_TRUE(finishesElsewhere([&] { bus->send(nullptr, "both", new CountedEvent(&deletions), false); }));
    EXPECT_TRUE(zvtest::waitUntil([&] { return deletions.load() == kQueuedBefore + 5; }));
    EXPECT_EQ(bothFirst.events.load(), bothSecond.events.load());
    first.reset();
    second.reset();
    dynamic_cast<IThread*>(bus)->stop(5000);
  });
}

// The dispatcher makes its deliveries with no memory left to its thread: a
// queue that piled up while it was held is delivered whole, in order.
TEST(SystemAllocationFailure, DispatcherDeliversWithoutMemory) {
  sys::eventbus::IEventBus* bus = zvGetEventBus(uniqueName("dispatcher").c_str());
  ASSERT_NE(bus, nullptr);
  IThread* dispatcher = dynamic_cast<IThread*>(bus);
  // From its first event on, every allocation of the dispatcher's thread
  // fails; after its last, they succeed again.
  constexpr int kEvents = 100;
  class Listener : public sys::eventbus::IEventListener {
   public:
    void onEvent(const char*, sys::eventbus::IBusEvent* event) override {
      const int number = static_cast<NumberedEvent*>(event)->number;
      if (number == 0) {
        zvtest::beginTrial(1, zvtest::Persistence::kFromKOn);
        armed_.emplace();
      }
      if (number != heard.load()) outOfOrder.store(true);
      heard.fetch_add(1);
      if (number == kEvents - 1) {
        armed_.reset();
        failed.store(zvtest::endTrial());
      }
    }
    std::atomic<int> heard{0};
    std::atomic<bool> outOfOrder{false};
    std::atomic<bool> failed{false};

   private:
    std::optional<Armed> armed_;
  } listener;
  std::unique_ptr<sys::eventbus::IBusConnection> connection(zvNewBusConnection(bus));
  ASSERT_NE(connection, nullptr);
  connection->subscribe("t", &listener);
  std::atomic<int> deletions{0};
  bus->send(nullptr, "t", new NumberedEvent(&deletions, 0), false);
  ASSERT_TRUE(zvtest::waitUntil([&] { return listener.heard.load() == 1; }));
  ASSERT_TRUE(dispatcher->lock(-1));
  for (int i = 1; i < kEvents; ++i) bus->send(nullptr, "t", new NumberedEvent(&deletions, i), false);
  dispatcher->unlock();
  EXPECT_TRUE(zvtest::waitUntil([&] { return deletions.load() == kEvents; }));
  EXPECT_EQ(listener.heard.load(), kEvents);
  EXPECT_FALSE(listener.outOfOrder.load());
  connection.reset();
  dispatcher->stop(5000);
}

// What a bus holds for one connection, as its observer calls tell it, for
// the topics "k", "a", "b" and "c"; allocates nothing, since it is called
// inside the calls that are made to fail.
class BusMirror : public sys::eventbus::IBusObserver {
 public:
  explicit BusMirror(sys::eventbus::IBusInternalConnection* watched) : watched_(watched) {}
  void onSubscribe(const char* topic, sys::eventbus::IBusInternalConnection* connection) override {
    if (connection == watched_) ++held[index(topic)];
  }
  void onUnsubscribe(const char* topic, sys::eventbus::IBusInternalConnection* connection) override {
    if (connection != watched_) return;
    // Told of a topic the bus did not hold for it.
    if (held[index(topic)]-- == 0) ++strays;
  }
  static int index(const char* topic) {
    switch (topic[0]) {
      case 'k':
        return 0;
      case 'a':
        return 1;
      case 'b':
        return 2;
      default:
        return 3;
    }
  }
  static constexpr const char* kTopics[] = {"k", "a", "b", "c"};
  std::atomic<int> held[4] = {};
  std::atomic<int> strays{0};

 private:
  sys::eventbus::IBusInternalConnection* watched_;
};

// Subscription changes when memory runs out: none throws, and each is made
// whole or not at all on both sides, so the bus stays subscribed to exactly
// the topics the connection's listeners hold; an observer is added, with
// its replay, or not at all.
TEST(SystemAllocationFailure, SubscriptionChangesOnAnEventBus) {
  sys::eventbus::IEventBus* bus = zvGetEventBus(uniqueName("subscriptions").c_str());
  ASSERT_NE(bus, nullptr);
  sweepBothWays([&] {
    std::unique_ptr<sys::eventbus::IBusConnection> connection(zvNewBusConnection(bus));
    ASSERT_NE(connection, nullptr);
    BusMirror mirror(dynamic_cast<sys::eventbus::IBusInternalConnection*>(connection.get()));
    bus->addObserver(&mirror);
    CountingObserver late;
    Counter listeners[3];
    connection->subscribe("k", &listeners[0]);
    connection->subscribe("a", &listeners[0]);
    {
      Armed armed;
      EXPECT_NO_THROW({
        connection->subscribe("a", &listeners[1]);
        connection->subscribe("b", &listeners[1]);
        connection->subscribe("c", &listeners[2]);
        connection->unsubscribe("a", &listeners[0]);
        connection->unsubscribeListener(&listeners[1]);
        bus->addObserver(&late);
        connection->subscribe("b", &listeners[0]);
      });
    }
    // The bus holds a topic exactly when a listener hears it.
    for (int topic = 0; topic < 4; ++topic) {
      int before = 0;
      for (Counter& listener : listeners) before += listener.events.load();
      bus->send(nullptr, BusMirror::kTopics[topic], new NoEvent, true);
      int after = 0;
      for (Counter& listener : listeners) after += listener.events.load();
      EXPECT_EQ(mirror.held[topic].load(), after > before ? 1 : 0) << BusMirror::kTopics[topic];
    }
    EXPECT_TRUE(finishesElsewhere([&] {
      for (Counter& listener : listeners) connection->unsubscribeListener(&listener);
    }));
    // Nothing held on either side, and no topic the bus did not hold let go.
    for (int topic = 0; topic < 4; ++topic) EXPECT_EQ(mirror.held[topic].load(), 0) << BusMirror::kTopics[topic];
    EXPECT_EQ(mirror.strays.load(), 0);
    // Added and told of "k" then, and so told of its going now; or neither.
    EXPECT_EQ(late.subscribed.load() > 0, late.unsubscribed.load() > 0);
    bus->removeObserver(&late);
    bus->removeObserver(&mirror);
  });
}

TEST(SystemAllocationFailure, ProcessesAndThreadMonitor) {
  sweepBothWays([] {
    IProcess* process = nullptr;
    IThreadMonitor* monitor = nullptr;
    bool started = false;
    bool ended = false;
    std::ostringstream report;
    {
      Armed armed;
      EXPECT_NO_THROW({
        process = zvCreateProcess("/bin/sh", "sh -c \"exit 0\"");
        monitor = zvNewThreadMonitor();
        if (process != nullptr) {
          process->setEnv("ZV_ALLOCATION_TEST", "1");
          started = process->start();
          ended = started && process->wait(10000);
        }
        if (monitor != nullptr) monitor->dumpStatus(report);
      });
    }
    std::unique_ptr<IProcess> ownedProcess(process);
    std::unique_ptr<IThreadMonitor> ownedMonitor(monitor);
    if (process == nullptr || monitor == nullptr || !started) {
      EXPECT_TRUE(allocationFailed());
    }
    EXPECT_EQ(ended, started);
  });
}

// A host's thread class with an empty body.
class EmptyThread : public ZvThread {
 protected:
  void run() override {}
  void setStatus(int code) override { status_.store(code); }
};

// A start that memory does not allow is a failed launch: false, the own
// lock free, and nothing left to wait for.
TEST(SystemAllocationFailure, ThreadStart) {
  sweepBothWays([] {
    EmptyThread thread;
    bool started = false;
    {
      Armed armed;
      EXPECT_NO_THROW(started = thread.start(true));
    }
    if (started) {
      EXPECT_EQ(thread.getStatus(), ENDED);
    } else {
      EXPECT_TRUE(allocationFailed());
      EXPECT_FALSE(thread.start(true)) << "a failed launch is not made again";
    }
    EXPECT_TRUE(finishesElsewhere([&] {
      thread.join(-1);
      EXPECT_TRUE(thread.lock(-1));
      thread.unlock();
    }));
  });
}

// A host's thread object, standing for the calling thread.
class HostThread : public IThread {
 public:
  explicit HostThread(int id) : id_(id) {}
  int getStatus() override { return RUNNING; }
  int getId() override { return id_; }
  bool start(bool) override { return false; }
  int suspend(int) override { return 0; }
  int resume() override { return 0; }
  int stop(int) override { return 0; }
  int terminate(int) override { return 0; }
  bool kill() override { return false; }
  bool lock(int) override { return true; }
  bool unlock() override { return true; }
  bool join(int) override { return false; }

 private:
  int id_;
};

// Registering is whole or not at all; the running tests answer whatever
// memory is left.
TEST(SystemAllocationFailure, RegistryAndRunningTests) {
  const int self = static_cast<int>(gettid());
  sweepBothWays([&] {
    HostThread thread(self);
    int registered = 0;
    bool processRuns = false;
    bool threadRuns = false;
    {
      Armed armed;
      EXPECT_NO_THROW({
        registered = zvRegisterThread(&thread);
        processRuns = zvIsProcessRunning(getpid());
        threadRuns = zvIsThreadRunning(self) && zvIsThreadInProcessRunning(getpid(), self);
      });
    }
    EXPECT_TRUE(processRuns);
    EXPECT_TRUE(threadRuns);
    if (registered == 0) {
      EXPECT_TRUE(allocationFailed());
    }
    EXPECT_EQ(zvGetCurrentThread(), registered != 0 ? &thread : nullptr);
    zvReleaseThread(&thread);
    EXPECT_EQ(zvGetCurrentThread(), nullptr);
  });
}

}  // namespace
