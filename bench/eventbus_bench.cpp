// Asynchronous delivery through an event bus, from one sending thread to one
// listener on the dispatcher thread, beside the same hand-off of the same
// payload through a plain mutex + condition-variable queue between two
// threads. Each iteration sends a batch and waits until the last event of
// it has been received, so the figure is end to end.
//
// Fan-out: 1, 4 or 16 sending threads, each with a connection of its own,
// send to 1, 10 or 100 connections with one listener each, synchronously
// or asynchronously, beside a plain publish and subscribe doing the same
// work: subscribers in a vector under a std::mutex; a synchronous send
// copies the vector and calls each subscriber under the subscriber's own
// mutex; an asynchronous send appends one deque entry per subscriber for
// one consumer thread. Each round times the plain one, then the bus, on the
// same threads; the benchmark reports the median time per delivery of each
// ("plain_ns", "bus_ns") and the median of the per-round ratios ("ratio").
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <zvSystem/zvSystem.h>

#include "median.h"

namespace {

using namespace sys::eventbus;

// What both paths carry: a heap object the receiving side deletes.
class Payload : public IBusEvent {
 public:
  explicit Payload(long sequence) : sequence(sequence) {}
  long sequence;
};

class CountingListener : public IEventListener {
 public:
  void onEvent(const char*, IBusEvent* event) override {
    received.store(static_cast<Payload*>(event)->sequence + 1, std::memory_order_release);
  }
  std::atomic<long> received{0};
};

void awaitReceived(const std::atomic<long>& received, long target) {
  while (received.load(std::memory_order_acquire) < target) std::this_thread::yield();
}

// One sending connection and one receiving connection on a bus of their
// own; each batch is sent and waited for.
class BusStream {
 public:
  explicit BusStream(const char* name) : bus_(zvGetEventBus(name)) {
    receiver_->subscribe("bench/", &listener_);
  }
  void sendBatch(long batch) {
    for (long i = 0; i < batch; ++i) sender_->send("bench/event", new Payload(sent_++), false);
    awaitReceived(listener_.received, sent_);
  }
  long sent() const { return sent_; }

 private:
  IEventBus* bus_;
  CountingListener listener_;
  std::unique_ptr<IBusConnection> receiver_{zvNewBusConnection(bus_)};
  std::unique_ptr<IBusConnection> sender_{zvNewBusConnection(bus_)};
  long sent_ = 0;
};

void BM_BusAsyncDelivery(benchmark::State& state) {
  BusStream stream("bench");
  for (auto _ : state) stream.sendBatch(state.range(0));
  state.SetItemsProcessed(stream.sent());
}
BENCHMARK(BM_BusAsyncDelivery)->Arg(1)->Arg(1000)->UseRealTime();

// One consumer thread that waits on a condition variable, takes one entry
// at a time and hands it to `Handle`; what the plain peers are built on.
template <class Entry, class Handle>
class ConsumerThread {
 public:
  explicit ConsumerThread(Handle handle) : handle_(std::move(handle)), consumer_([this] { consume(); }) {}
  ~ConsumerThread() {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      quit_ = true;
    }
    ready_.notify_one();
    consumer_.join();
  }

  // Calls `append` with the queue, under the queue's mutex.
  template <class Append>
  void append(Append append) {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      append(queue_);
    }
    ready_.notify_one();
  }

 private:
  void consume() {
    for (;;) {
      Entry entry;
      {
        std::unique_lock<std::mutex> hold(mutex_);
        ready_.wait(hold, [this] { return quit_ || !queue_.empty(); });
        if (queue_.empty()) return;
        entry = std::move(queue_.front());
        queue_.pop_front();
      }
      handle_(entry);
    }
  }

  Handle handle_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Entry> queue_;
  bool quit_ = false;
  std::thread consumer_;
};

// The peer: "delivers" each payload to a listener and deletes it.
class PlainQueue {
 public:
  PlainQueue() : consumer_(Deliver{&listener_}) {}

  void sendBatch(long batch) {
    for (long i = 0; i < batch; ++i) {
      auto payload = std::make_unique<Payload>(sent_++);
      consumer_.append([&](auto& queue) { queue.push_back(std::move(payload)); });
    }
    awaitReceived(listener_.received, sent_);
  }
  long sent() const { return sent_; }

 private:
  struct Deliver {
    CountingListener* listener;
    void operator()(std::unique_ptr<Payload>& payload) const { listener->onEvent("bench/event", payload.get()); }
  };

  CountingListener listener_;
  long sent_ = 0;
  ConsumerThread<std::unique_ptr<Payload>, Deliver> consumer_;
};

void BM_PlainQueueDelivery(benchmark::State& state) {
  PlainQueue queue;
  for (auto _ : state) queue.sendBatch(state.range(0));
  state.SetItemsProcessed(queue.sent());
}
BENCHMARK(BM_PlainQueueDelivery)->Arg(1)->Arg(1000)->UseRealTime();

// Times of a plain peer and the bus, round by round; reported as the
// median of each ("plain_ns", "bus_ns") and of the per-round ratios
// ("ratio").
class Rounds {
 public:
  void add(double plainNs, double busNs) {
    plain_.push_back(plainNs);
    bus_.push_back(busNs);
    ratios_.push_back(busNs / plainNs);
  }
  void report(benchmark::State& state) {
    state.counters["plain_ns"] = zvbench::median(plain_);
    state.counters["bus_ns"] = zvbench::median(bus_);
    state.counters["ratio"] = zvbench::median(ratios_);
  }

 private:
  std::vector<double> plain_, bus_, ratios_;
};

template <class Work>
double nanosecondsFor(Work work) {
  const auto began = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - began).count();
}

// The two above, round by round on the same threads: each round sends a
// batch through the plain queue, then through the bus.
void BM_StreamRounds(benchmark::State& state) {
  const long batch = state.range(0);
  BusStream stream("bench.rounds");
  PlainQueue queue;
  Rounds rounds;
  for (auto _ : state) {
    const double plainNs = nanosecondsFor([&] { queue.sendBatch(batch); });
    const double busNs = nanosecondsFor([&] { stream.sendBatch(batch); });
    rounds.add(plainNs, busNs);
  }
  rounds.report(state);
}
BENCHMARK(BM_StreamRounds)->Arg(1)->Arg(1000)->Iterations(200)->UseRealTime();

// Sending threads kept for the whole benchmark, so a round pays no thread
// start: each round hands them a job and waits until all have done it.
class Senders {
 public:
  explicit Senders(int count) {
    for (int i = 0; i < count; ++i) threads_.emplace_back([this, i] { serve(i); });
  }
  ~Senders() {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      quit_ = true;
    }
    start_.notify_all();
    for (auto& thread : threads_) thread.join();
  }

  // Runs `job` on every thread (given the thread's index) and returns once
  // all have returned from it.
  void run(std::function<void(int)> job) {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      job_ = std::move(job);
      done_.store(0);
      ++generation_;
    }
    start_.notify_all();
    while (done_.load(std::memory_order_acquire) != static_cast<int>(threads_.size())) std::this_thread::yield();
  }

 private:
  void serve(int index) {
    long seen = 0;
    for (;;) {
      std::function<void(int)> job;
      {
        std::unique_lock<std::mutex> hold(mutex_);
        start_.wait(hold, [&] { return quit_ || generation_ != seen; });
        if (quit_) return;
        seen = generation_;
        job = job_;
      }
      job(index);
      done_.fetch_add(1, std::memory_order_release);
    }
  }

  std::mutex mutex_;
  std::condition_variable start_;
  std::function<void(int)> job_;
  long generation_ = 0;
  bool quit_ = false;
  std::atomic<int> done_{0};
  std::vector<std::thread> threads_;
};

// What a receiver does with an event on either side: counts it. Deliveries
// to one receiver never overlap on either side, so the count is plain; the
// asynchronous side, with its one consuming thread, also counts the total
// that the round waits for.
struct Receiver {
  long count = 0;
  const void* last = nullptr;
  std::atomic<long>* total = nullptr;
  void receive(const void* event) {
    ++count;
    last = event;
    if (total) total->fetch_add(1, std::memory_order_release);
  }
};

class ReceivingListener : public IEventListener {
 public:
  void onEvent(const char*, IBusEvent* event) override { receiver.receive(event); }
  Receiver receiver;
};

class PlainPubSub {
 public:
  struct Subscriber {
    std::mutex mutex;
    Receiver receiver;
  };

  explicit PlainPubSub(int subscribers) : consumer_(Deliver{}) {
    for (int i = 0; i < subscribers; ++i) owned_.push_back(std::make_unique<Subscriber>());
    for (auto& subscriber : owned_) subscribers_.push_back(subscriber.get());
  }

  void sendNow(std::unique_ptr<Payload> payload) {
    std::vector<Subscriber*> subscribers;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      subscribers = subscribers_;
    }
    for (Subscriber* subscriber : subscribers) {
      std::lock_guard<std::mutex> hold(subscriber->mutex);
      subscriber->receiver.receive(payload.get());
    }
  }

  void sendQueued(std::unique_ptr<Payload> payload) {
    std::shared_ptr<Payload> shared(std::move(payload));
    std::lock_guard<std::mutex> hold(mutex_);
    consumer_.append([&](auto& queue) {
      for (Subscriber* subscriber : subscribers_) queue.push_back({subscriber, shared});
    });
  }

  void countTotalInto(std::atomic<long>* total) {
    for (auto& subscriber : owned_) subscriber->receiver.total = total;
  }

 private:
  struct Entry {
    Subscriber* subscriber;
    std::shared_ptr<Payload> payload;
  };
  struct Deliver {
    void operator()(Entry& entry) const {
      std::lock_guard<std::mutex> hold(entry.subscriber->mutex);
      entry.subscriber->receiver.receive(entry.payload.get());
    }
  };

  std::vector<std::unique_ptr<Subscriber>> owned_;
  std::mutex mutex_;
  std::vector<Subscriber*> subscribers_;
  ConsumerThread<Entry, Deliver> consumer_;
};

// Deliveries per round and path: enough that starting the threads is lost
// in it.
constexpr long kDeliveriesPerRound = 100000;

void BM_FanOut(benchmark::State& state) {
  const int senderCount = static_cast<int>(state.range(0));
  const int receiverCount = static_cast<int>(state.range(1));
  const bool synchronous = state.range(2) != 0;
  const long perSender = std::max<long>(1, kDeliveriesPerRound / (senderCount * receiverCount));
  const long deliveries = perSender * senderCount * receiverCount;

  std::atomic<long> plainTotal{0};
  PlainPubSub plain(receiverCount);
  if (!synchronous) plain.countTotalInto(&plainTotal);

  IEventBus* bus = zvGetEventBus(("bench.fanout." + std::to_string(senderCount) + "." +
                                  std::to_string(receiverCount) + (synchronous ? ".sync" : ".async"))
                                     .c_str());
  std::atomic<long> busTotal{0};
  std::vector<std::unique_ptr<ReceivingListener>> listeners;
  std::vector<std::unique_ptr<IBusConnection>> receivers;
  for (int i = 0; i < receiverCount; ++i) {
    listeners.push_back(std::make_unique<ReceivingListener>());
    if (!synchronous) listeners.back()->receiver.total = &busTotal;
    receivers.emplace_back(zvNewBusConnection(bus));
    receivers.back()->subscribe("fan/", listeners.back().get());
  }
  std::vector<std::unique_ptr<IBusConnection>> senderConnections;
  for (int i = 0; i < senderCount; ++i) senderConnections.emplace_back(zvNewBusConnection(bus));

  Senders senders(senderCount);
  auto timePerDelivery = [&](const std::function<void(int)>& job, std::atomic<long>& total) {
    const long target = total.load() + deliveries;
    return nanosecondsFor([&] {
             senders.run(job);
             if (!synchronous) awaitReceived(total, target);
           }) /
           deliveries;
  };
  const std::function<void(int)> plainJob = [&](int) {
    for (long i = 0; i < perSender; ++i) {
      if (synchronous) {
        plain.sendNow(std::make_unique<Payload>(i));
      } else {
        plain.sendQueued(std::make_unique<Payload>(i));
      }
    }
  };
  const std::function<void(int)> busJob = [&](int index) {
    IBusConnection* connection = senderConnections[index].get();
    for (long i = 0; i < perSender; ++i) connection->send("fan/event", new Payload(i), synchronous);
  };

  Rounds rounds;
  for (auto _ : state) {
    const double plainNs = timePerDelivery(plainJob, plainTotal);
    const double busNs = timePerDelivery(busJob, busTotal);
    rounds.add(plainNs, busNs);
  }
  rounds.report(state);
}
BENCHMARK(BM_FanOut)
    ->ArgNames({"senders", "connections", "sync"})
    ->ArgsProduct({{1, 4, 16}, {1, 10, 100}, {1, 0}})
    ->Iterations(15)
    ->UseRealTime();

}  // namespace
