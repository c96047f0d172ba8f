// Asynchronous delivery through an event bus, from one sending thread to one
// listener on the dispatcher thread, beside the same hand-off of the same
// payload through a plain mutex + condition-variable queue between two
// threads. Each iteration sends a batch and waits until the last event of
// it has been received, so the figure is end to end.
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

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

}  // namespace
