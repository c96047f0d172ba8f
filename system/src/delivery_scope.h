// The deliveries under way on the calling thread, innermost first, so that
// a connection leaving a bus from inside a delivery to itself does not wait
// for that delivery, which could never end.
#pragma once

#include <zvSystem/eventbus.h>

namespace sys::eventbus {

class DeliveryScope {
 public:
  DeliveryScope(const IEventBus* bus, const IBusInternalConnection* connection);
  ~DeliveryScope();
  DeliveryScope(const DeliveryScope&) = delete;
  DeliveryScope& operator=(const DeliveryScope&) = delete;

  // Whether the calling thread is inside a delivery of `bus` to `connection`.
  static bool isInside(const IEventBus* bus, const IBusInternalConnection* connection);

 private:
  const IEventBus* const bus_;
  const IBusInternalConnection* const connection_;
  const DeliveryScope* const outer_;
};

}  // namespace sys::eventbus
