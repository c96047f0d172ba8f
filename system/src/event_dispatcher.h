// One queued asynchronous delivery, and the event its send shares among the
// deliveries it queued.
#pragma once

#include <atomic>
#include <cstddef>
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
  // Takes the event; the caller holds the one share there is. Null, the
  // event still the caller's, when memory has run out.
  static SharedEvent* make(IBusEvent* event, std::string_view topic) {
    void* memory = ::operator new(sizeof(SharedEvent) + topic.size() + 1, std::nothrow);
    return memory ? new (memory) SharedEvent(event, topic) : nullptr;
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

// A delivery waiting in a bus's queue. Either it holds one share of its
// send's event, or, when the send reached only this connection with a short
// topic, it owns the event and keeps the topic itself, so that such a send
// allocates nothing of the bus's. It gives up its share or deletes its
// event when destroyed, delivered or discarded.
class EventDispatcher {
 public:
  static constexpr std::size_t kInlineTopic = 40;
  static bool fitsInline(std::string_view topic) { return topic.size() < kInlineTopic; }

  // Holds nothing; what a queue's free slots hold.
  EventDispatcher() : connection_(nullptr), event_(nullptr), shared_(nullptr), topic_{} {}
  EventDispatcher(IBusInternalConnection* connection, SharedEvent* shared)
      : connection_(connection), event_(shared->event()), shared_(shared) {
    shared_->share();
  }
  // Takes the event; `topic` must fit inline.
  EventDispatcher(IBusInternalConnection* connection, IBusEvent* event, std::string_view topic)
      : connection_(connection), event_(event), shared_(nullptr) {
    std::memcpy(topic_, topic.data(), topic.size());
    topic_[topic.size()] = '\0';
  }
  ~EventDispatcher() { giveUp(); }
  EventDispatcher(EventDispatcher&& other) noexcept { take(other); }
  EventDispatcher& operator=(EventDispatcher&& other) noexcept {
    if (this != &other) {
      giveUp();
      take(other);
    }
    return *this;
  }
  EventDispatcher(const EventDispatcher&) = delete;
  EventDispatcher& operator=(const EventDispatcher&) = delete;

  IBusInternalConnection* connection() const { return connection_; }
  void deliver() const { connection_->deliver(shared_ ? shared_->topic() : topic_, event_); }

 private:
  void giveUp() {
    if (shared_) {
      shared_->release();
    } else {
      delete event_;
    }
  }
  // Leaves `other` holding nothing.
  void take(EventDispatcher& other) {
    connection_ = other.connection_;
    event_ = std::exchange(other.event_, nullptr);
    shared_ = std::exchange(other.shared_, nullptr);
    if (!shared_) std::memcpy(topic_, other.topic_, sizeof topic_);
  }

  IBusInternalConnection* connection_;
  IBusEvent* event_;
  SharedEvent* shared_;
  char topic_[kInlineTopic];
};

}  // namespace sys::eventbus
