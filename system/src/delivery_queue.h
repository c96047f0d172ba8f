// A bus's first-in first-out queue of deliveries: a ring that grows as
// needed and never gives memory back, so a steady stream of deliveries
// allocates nothing once the ring has grown to what the stream needs.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "event_dispatcher.h"

namespace sys::eventbus {

class DeliveryQueue {
 public:
  DeliveryQueue() = default;
  DeliveryQueue(const DeliveryQueue&) = delete;
  DeliveryQueue& operator=(const DeliveryQueue&) = delete;

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  // Room for one more delivery, so that the next push cannot fail. May
  // throw std::bad_alloc, changing nothing.
  void reserveOne() {
    if (size_ == slots_.size()) grow();
  }

  void push(EventDispatcher dispatcher) {
    reserveOne();
    slots_[(head_ + size_) & (slots_.size() - 1)] = std::move(dispatcher);
    ++size_;
  }

  // Destroys the `count` deliveries pushed last.
  void dropNewest(std::size_t count) {
    for (; count > 0 && size_ > 0; --count) {
      at(size_ - 1) = EventDispatcher();
      --size_;
    }
  }

  // Takes the delivery at the front.
  EventDispatcher pop() {
    EventDispatcher front = std::move(slots_[head_]);
    head_ = (head_ + 1) & (slots_.size() - 1);
    --size_;
    return front;
  }

  // Moves up to `count` deliveries from the front of `from` to the back of
  // this queue, in order.
  void takeFrom(DeliveryQueue& from, std::size_t count) {
    for (; count > 0 && !from.empty(); --count) push(from.pop());
  }

  std::size_t countFor(const IBusInternalConnection* connection) const {
    std::size_t count = 0;
    for (std::size_t i = 0; i < size_; ++i) count += at(i).connection() == connection;
    return count;
  }

  // Moves the first `room` deliveries to `connection` to `removed`, in
  // order, and returns how many it moved; the others keep their order.
  std::size_t removeFor(const IBusInternalConnection* connection, EventDispatcher* removed, std::size_t room) {
    std::size_t kept = 0;
    std::size_t moved = 0;
    for (std::size_t i = 0; i < size_; ++i) {
      EventDispatcher& slot = at(i);
      if (moved < room && slot.connection() == connection) {
        removed[moved++] = std::move(slot);
      } else {
        if (kept != i) at(kept) = std::move(slot);
        ++kept;
      }
    }
    // What stays past the kept ones has been moved from and holds nothing.
    size_ = kept;
    return moved;
  }

  void clear() {
    while (!empty()) pop();
  }

 private:
  EventDispatcher& at(std::size_t index) { return slots_[(head_ + index) & (slots_.size() - 1)]; }
  const EventDispatcher& at(std::size_t index) const { return slots_[(head_ + index) & (slots_.size() - 1)]; }

  void grow() {
    std::vector<EventDispatcher> larger(slots_.empty() ? 16 : 2 * slots_.size());
    for (std::size_t i = 0; i < size_; ++i) larger[i] = std::move(at(i));
    slots_.swap(larger);
    head_ = 0;
  }

  // A power of two in size; the slots outside the queued ones are empty.
  std::vector<EventDispatcher> slots_;
  std::size_t head_ = 0;
  std::size_t size_ = 0;
};

}  // namespace sys::eventbus
