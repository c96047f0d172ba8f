// Events, listeners and observers that record what a bus does to them.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include <zvSystem/eventbus.h>
#include <zvSystem/thread.h>

#include "test_support.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace zvtest {

using sys::eventbus::IBusConnection;
using sys::eventbus::IBusEvent;
using sys::eventbus::IBusInternalConnection;
using sys::eventbus::IBusObserver;
using sys::eventbus::IEventBus;
using sys::eventbus::IEventListener;

// Counts its own deletions into a counter shared with the test.
class CountingEvent : public IBusEvent {
 public:
  explicit CountingEvent(std::atomic<int>* deletions, int id = 0) : deletions_(deletions), id_(id) {}
  ~CountingEvent() override { deletions_->fetch_add(1); }
  int id() const { return id_; }

 private:
  std::atomic<int>* deletions_;
  int id_;
};

struct Delivery {
  std::string topic;
  IBusEvent* event;
  int eventId;
  // Deletions counted on the event's counter at the moment of delivery.
  int deletionsThen;
  IThread* thread;
  int threadId;
};

class RecordingListener : public IEventListener {
 public:
  explicit RecordingListener(std::atomic<int>* deletions = nullptr) : deletions_(deletions) {}

  void onEvent(const char* topic, IBusEvent* event) override {
    auto* counting = dynamic_cast<CountingEvent*>(event);
    std::lock_guard<std::mutex> hold(mutex_);
    deliveries_.push_back({topic, event, counting ? counting->id() : -1, deletions_ ? deletions_->load() : 0,
                           zvGetCurrentThread(), zvGetCurrentThreadId()});
  }

  std::vector<Delivery> deliveries() {
    std::lock_guard<std::mutex> hold(mutex_);
    return deliveries_;
  }
  std::vector<std::string> topics() {
    std::vector<std::string> result;
    for (const Delivery& delivery : deliveries()) result.push_back(delivery.topic);
    return result;
  }
  std::size_t count() {
    std::lock_guard<std::mutex> hold(mutex_);
    return deliveries_.size();
  }
  bool waitForCount(std::size_t n) {
    return waitUntil([&] { return count() >= n; });
  }

 private:
  std::atomic<int>* deletions_;
  std::mutex mutex_;
  std::vector<Delivery> deliveries_;
};

// Records "+topic" and "-topic" with the connection, in call order.
class RecordingObserver : public IBusObserver {
 public:
  struct Call {
    std::string what;
    IBusInternalConnection* connection;
    bool operator==(const Call&) const = default;
  };

  void onSubscribe(const char* topic, IBusInternalConnection* connection) override {
    std::lock_guard<std::mutex> hold(mutex_);
    calls_.push_back({std::string("+") + topic, connection});
  }
  void onUnsubscribe(const char* topic, IBusInternalConnection* connection) override {
    std::lock_guard<std::mutex> hold(mutex_);
    calls_.push_back({std::string("-") + topic, connection});
  }
  std::vector<Call> takeCalls() {
    std::lock_guard<std::mutex> hold(mutex_);
    std::vector<Call> result;
    result.swap(calls_);
    return result;
  }
  std::vector<std::string> takeTopics() {
    std::vector<std::string> result;
    for (const Call& call : takeCalls()) result.push_back(call.what);
    return result;
  }

 private:
  std::mutex mutex_;
  std::vector<Call> calls_;
};

inline IThread* dispatcherOf(IEventBus* bus) { return dynamic_cast<IThread*>(bus); }

// A hang leaves threads waiting for good that can never be joined: report
// it and end the run instead of waiting for the test's time-out.
inline void failOnHang(bool finished, const char* what) {
  if (finished) return;
  std::fprintf(stderr, "hung: %s\n", what);
  std::fflush(stderr);
  std::_Exit(1);
}

// Never returns from a delivery: it spins on an atomic alone, so a kill
// finds it holding nothing of the C library.
class StuckListener : public IEventListener {
 public:
  void onEvent(const char*, IBusEvent*) override {
    inside.store(true);
    for (;;) __builtin_ia32_pause();
  }
  std::atomic<bool> inside{false};
};

// Sends `topic` asynchronously and kills the bus's dispatcher once the
// delivery has reached `stuck`; false when either did not happen. The
// killed delivery's event is never deleted.
inline bool killDispatcherInside(IEventBus* bus, const char* topic, std::atomic<int>* deletions,
                                 const StuckListener& stuck) {
  {
#if defined(__SANITIZE_ADDRESS__)
    __lsan::ScopedDisabler leaksIgnored;
#endif
    bus->send(nullptr, topic, new CountingEvent(deletions), false);
  }
  return waitUntil([&] { return stuck.inside.load(); }) && dispatcherOf(bus)->kill();
}

inline IBusInternalConnection* internalFace(IBusConnection* connection) {
  return dynamic_cast<IBusInternalConnection*>(connection);
}

// Keeps a bus's dispatcher from starting another turn: it holds the
// dispatcher's own lock, which the dispatcher needs before it takes its
// queue. Asynchronous sends pile up meanwhile.
class DispatcherHold {
 public:
  explicit DispatcherHold(IEventBus* bus) : thread_(dispatcherOf(bus)) { thread_->lock(-1); }
  ~DispatcherHold() { release(); }
  void release() {
    if (thread_) thread_->unlock();
    thread_ = nullptr;
  }
  DispatcherHold(const DispatcherHold&) = delete;
  DispatcherHold& operator=(const DispatcherHold&) = delete;

 private:
  IThread* thread_;
};

}  // namespace zvtest
