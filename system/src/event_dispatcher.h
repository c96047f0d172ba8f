// One queued asynchronous delivery, and the event its send shares among the
// deliveries it queued.
#pragma once

#include <atomic>
#include <cstring>
#include <new>
#include <string_view>
#include <utility>

#include <zvSystem/eventbus.h>

namespace sys::eventbus {

// What one asynchronous send hands to every delivery it queues: the event,
// a count of the shares still held, and the topic copy, in one allocation.
// The send holds a share of its own while it queues, so a delivery made and
// dropped meanwhile cannot delete the event before queueing is over; the
// last share to go deletes the event, whether it was delivered or not.
class SharedEvent {
 public:
  // Takes the event; the caller holds the one share there is.
  static SharedEvent* make(IBusEvent* event, std::string_view topic) {
    void* memory = ::operator new(sizeof(SharedEvent) + topic.size() + 1);
    return new (memory) SharedEvent(event, topic);
  }
  SharedEvent(const SharedEvent&) = delete;
  SharedEvent& operator=(const SharedEvent&) = delete;

  void share() { shares_.fetch_add(1, std::memory_order_relaxed); }
  void release() {
    if (shares_.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    delete event_;
    this->~SharedEvent();
    ::operator delete(this);
  }

  IBusEvent* event() const { return event_; }
  const char* topic() const { return reinterpret_cast<const char*>(this + 1); }

 private:
  SharedEvent(IBusEvent* event, std::string_view topic) : event_(event) {
    char* text = reinterpret_cast<char*>(this + 1);
    std::memcpy(text, topic.data(), topic.size());
    text[topic.size()] = '\0';
  }
  ~SharedEvent() = default;

  std::atomic<int> shares_{1};
  IBusEvent* const event_;
};

// A delivery waiting in a bus's queue. It holds one share of its send's
// event and gives it up when destroyed, delivered or discarded. Kept by
// value in the queue, so queueing allocates nothing of its own.
class EventDispatcher {
 public:
  EventDispatcher(IBusInternalConnection* connection, SharedEvent* shared) : connection_(connection), shared_(shared) {
    shared_->share();
  }
  ~EventDispatcher() {
    if (shared_) shared_->release();
  }
  EventDispatcher(EventDispatcher&& other) noexcept
      : connection_(other.connection_), shared_(std::exchange(other.shared_, nullptr)) {}
  EventDispatcher& operator=(EventDispatcher&& other) noexcept {
    if (this != &other) {
      if (shared_) shared_->release();
      connection_ = other.connection_;
      shared_ = std::exchange(other.shared_, nullptr);
    }
    return *this;
  }
  EventDispatcher(const EventDispatcher&) = delete;
  EventDispatcher& operator=(const EventDispatcher&) = delete;

  IBusInternalConnection* connection() const { return connection_; }
  void deliver() const { connection_->deliver(shared_->topic(), shared_->event()); }

 private:
  IBusInternalConnection* connection_;
  SharedEvent* shared_;
};

}  // namespace sys::eventbus
