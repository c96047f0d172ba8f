// A bus's first-in first-out queue of deliveries: a ring that grows as
// needed and never gives memory back, so a steady stream of deliveries
// allocates nothing once the ring has grown to what the stream needs.
#pragma once

#include <cstddef>
#include <new>
#include <utility>
#include <vector>

#include "event_dispatcher.h"

namespace sys::eventbus {

class DeliveryQueue {
 public:
  DeliveryQueue() = default;
  // With room for `capacity` deliveries from the start.
  explicit DeliveryQueue(std::size_t capacity) {
    std::size_t slots = 16;
    while (slots < capacity) slots *= 2;
    slots_.resize(slots);
  }
  DeliveryQueue(const DeliveryQueue&) = delete;
  DeliveryQueue& operator=(const DeliveryQueue&) = delete;

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  void push(EventDispatcher dispatcher) {
    if (size_ == slots_.size()) grow();
    slots_[(head_ + size_) & (slots_.size() - 1)] = std::move(dispatcher);
    ++size_;
  }

  // Whether one more delivery fits, growing the ring if needed; false, the
  // queue unchanged, when memory has run out.
  bool makeRoom() noexcept {
    if (size_ < slots_.size()) return true;
    try {
      grow();
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  }

  // Destroys the last `count` deliveries.
  void dropBack(std::size_t count) {
    for (; count > 0; --count) at(--size_) = EventDispatcher();
  }

  // Takes the delivery at the front.
  EventDispatcher pop() {
    EventDispatcher front = std::move(slots_[head_]);
    head_ = (head_ + 1) & (slots_.size() - 1);
    --size_;
    return front;
  }

  // Moves up to `count` deliveries from the front of `from` to the back of
  // this queue, in order, as many as fit without growing it: this
  // allocates nothing.
  void takeFrom(DeliveryQueue& from, std::size_t count) {
    for (; count > 0 && !from.empty() && size_ < slots_.size(); --count) push(from.pop());
  }

  std::size_t countFor(const IBusInternalConnection* connection) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < size_; ++i) count += at(i).connection() == connection;
    return count;
  }

  // Moves deliveries to `connection` into `removed`, in order, as many as
  // it has room for, and gives their number; the others keep their order.
  // A full `removed` may have left some behind.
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
