// Unnamed auto-reset events.
#include <atomic>

#include "platform/blocking_wait.h"
#include "platform/handles.h"
#include "platform/platform.h"

namespace zv::platform {

namespace {

class Event final : public Object {
 public:
  static constexpr Kind kKind = Kind::kEvent;
  Event() : Object(kKind) {}

  bool tryConsume() {
    uint32_t set = 1;
    return signalled.compare_exchange_strong(set, 0);
  }

  std::atomic<uint32_t> signalled{0};  // futex word
  std::atomic<uint32_t> waiters{0};
};

}  // namespace

ZvHandle createEvent() { return HandleTable::instance().insert(std::make_shared<Event>()); }

WaitResult waitEvent(ZvHandle handle, int milliseconds) {
  auto event = HandleTable::instance().get<Event>(handle);
  if (!event) return WaitResult::kFailed;
  return blockingWait(&event->signalled, &event->waiters, milliseconds, [&] { return event->tryConsume(); });
}

bool signalEvent(ZvHandle handle) {
  auto event = HandleTable::instance().get<Event>(handle);
  if (!event) return false;
  event->signalled.store(1);
  wakeOneWaiter(&event->signalled, &event->waiters);
  return true;
}

bool closeEvent(ZvHandle handle) { return HandleTable::instance().remove(handle, Kind::kEvent) != nullptr; }

}  // namespace zv::platform
