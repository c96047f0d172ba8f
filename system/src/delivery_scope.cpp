#include "delivery_scope.h"

namespace sys::eventbus {

namespace {

// Initial-exec: read on every delivery, so no call into the dynamic loader.
__thread const DeliveryScope* tlsInnermost __attribute__((tls_model("initial-exec"))) = nullptr;

}  // namespace

DeliveryScope::DeliveryScope(const IEventBus* bus, const IBusInternalConnection* connection)
    : bus_(bus), connection_(connection), outer_(tlsInnermost) {
  tlsInnermost = this;
}

DeliveryScope::~DeliveryScope() { tlsInnermost = outer_; }

bool DeliveryScope::isInside(const IEventBus* bus, const IBusInternalConnection* connection) {
  for (const DeliveryScope* scope = tlsInnermost; scope; scope = scope->outer_)
    if (scope->bus_ == bus && scope->connection_ == connection) return true;
  return false;
}

}  // namespace sys::eventbus
