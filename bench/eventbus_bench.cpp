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

void BM_BusAsyncDelivery(benchmark::State& state) {
  const long batch = state.range(0);
  IEventBus* bus = zvGetEventBus("bench");
  CountingListener listener;
  std::unique_ptr<IBusConnection> receiver(zvNewBusConnection(bus));
  receiver->subscribe("bench/", &listener);
  std::unique_ptr<IBusConnection> sender(zvNewBusConnection(bus));
  long sent = 0;
  for (auto _ : state) {
    for (long i = 0; i < batch; ++i) sender->send("bench/event", new Payload(sent++), false);
    awaitReceived(listener.received, sent);
  }
  state.SetItemsProcessed(sent);
}
BENCHMARK(BM_BusAsyncDelivery)->Arg(1)->Arg(1000)->UseRealTime();

// The peer: a consumer thread waits on the condition variable, takes one
// payload at a time, "delivers" it and deletes it.
class PlainQueue {
 public:
  PlainQueue() : consumer_([this] { consume(); }) {}
  ~PlainQueue() {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      quit_ = true;
    }
    ready_.notify_one();
    consumer_.join();
  }

  void push(std::unique_ptr<Payload> payload) {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      queue_.push_back(std::move(payload));
    }
    ready_.notify_one();
  }

  CountingListener listener;

 private:
  void consume() {
    for (;;) {
      std::unique_ptr<Payload> payload;
      {
        std::unique_lock<std::mutex> hold(mutex_);
        ready_.wait(hold, [this] { return quit_ || !queue_.empty(); });
        if (queue_.empty()) return;
        payload = std::move(queue_.front());
        queue_.pop_front();
      }
      listener.onEvent("bench/event", payload.get());
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::unique_ptr<Payload>> queue_;
  bool quit_ = false;
  std::thread consumer_;
};

void BM_PlainQueueDelivery(benchmark::State& state) {
  const long batch = state.range(0);
  PlainQueue queue;
  long sent = 0;
  for (auto _ : state) {
    for (long i = 0; i < batch; ++i) queue.push(std::make_unique<Payload>(sent++));
    awaitReceived(queue.listener.received, sent);
  }
  state.SetItemsProcessed(sent);
}
BENCHMARK(BM_PlainQueueDelivery)->Arg(1)->Arg(1000)->UseRealTime();

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return values[values.size() / 2];
}

// The two above, round by round on the same threads: each round sends a
// batch through the plain queue, then through the bus, and the benchmark
// reports the median time of each per batch ("plain_ns", "bus_ns") and the
// median of the per-round ratios ("ratio").
void BM_StreamRounds(benchmark::State& state) {
  const long batch = state.range(0);
  IEventBus* bus = zvGetEventBus("bench.rounds");
  CountingListener listener;
  std::unique_ptr<IBusConnection> receiver(zvNewBusConnection(bus));
  receiver->subscribe("bench/", &listener);
  std::unique_ptr<IBusConnection> sender(zvNewBusConnection(bus));
  PlainQueue queue;
  long busSent = 0;
  long plainSent = 0;
  auto timed = [](auto&& work) {
    const auto began = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - began).count();
  };
  std::vector<double> plainTimes, busTimes, ratios;
  for (auto _ : state) {
    const double plainNs = timed([&] {
      for (long i = 0; i < batch; ++i) queue.push(std::make_unique<Payload>(plainSent++));
      awaitReceived(queue.listener.received, plainSent);
    });
    const double busNs = timed([&] {
      for (long i = 0; i < batch; ++i) sender->send("bench/event", new Payload(busSent++), false);
      awaitReceived(listener.received, busSent);
    });
    plainTimes.push_back(plainNs);
    busTimes.push_back(busNs);
    ratios.push_back(busNs / plainNs);
  }
  state.counters["plain_ns"] = median(plainTimes);
  state.counters["bus_ns"] = median(busTimes);
  state.counters["ratio"] = median(ratios);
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

  explicit PlainPubSub(int subscribers) : consumer_([this] { consume(); }) {
    for (int i = 0; i < subscribers; ++i) owned_.push_back(std::make_unique<Subscriber>());
    for (auto& subscriber : owned_) subscribers_.push_back(subscriber.get());
  }
  ~PlainPubSub() {
    {
      std::lock_guard<std::mutex> hold(queueMutex_);
      quit_ = true;
    }
    ready_.notify_one();
    consumer_.join();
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
    {
      std::lock_guard<std::mutex> hold(mutex_);
      std::lock_guard<std::mutex> queueHold(queueMutex_);
      for (Subscriber* subscriber : subscribers_) queue_.push_back({subscriber, shared});
    }
    ready_.notify_one();
  }

  void countTotalInto(std::atomic<long>* total) {
    for (auto& subscriber : owned_) subscriber->receiver.total = total;
  }

 private:
  struct Entry {
    Subscriber* subscriber;
    std::shared_ptr<Payload> payload;
  };

  void consume() {
    for (;;) {
      Entry entry;
      {
        std::unique_lock<std::mutex> hold(queueMutex_);
        ready_.wait(hold, [this] { return quit_ || !queue_.empty(); });
        if (queue_.empty()) return;
        entry = std::move(queue_.front());
        queue_.pop_front();
      }
      std::lock_guard<std::mutex> hold(entry.subscriber->mutex);
      entry.subscriber->receiver.receive(entry.payload.get());
    }
  }

  std::vector<std::unique_ptr<Subscriber>> owned_;
  std::mutex mutex_;
  std::vector<Subscriber*> subscribers_;
  std::mutex queueMutex_;
  std::condition_variable ready_;
  std::deque<Entry> queue_;
  bool quit_ = false;
  std::thread consumer_;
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
    const auto began = std::chrono::steady_clock::now();
    senders.run(job);
    if (!synchronous)
      while (total.load(std::memory_order_acquire) < target) std::this_thread::yield();
    const auto took = std::chrono::steady_clock::now() - began;
    return std::chrono::duration<double, std::nano>(took).count() / deliveries;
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

  std::vector<double> plainTimes, busTimes, ratios;
  for (auto _ : state) {
    const double plainNs = timePerDelivery(plainJob, plainTotal);
    const double busNs = timePerDelivery(busJob, busTotal);
    plainTimes.push_back(plainNs);
    busTimes.push_back(busNs);
    ratios.push_back(busNs / plainNs);
  }
  state.counters["plain_ns"] = median(plainTimes);
  state.counters["bus_ns"] = median(busTimes);
  state.counters["ratio"] = median(ratios);
}
BENCHMARK(BM_FanOut)
    ->ArgNames({"senders", "connections", "sync"})
    ->ArgsProduct({{1, 4, 16}, {1, 10, 100}, {1, 0}})
    ->Iterations(15)
    ->UseRealTime();

}  // namespace
