// Named auto-reset events.
#include "platform/blocking_wait.h"
#include "platform/named.h"
#include "platform/object_name.h"

namespace zv::platform {

std::unique_ptr<NamedEvent> NamedEvent::attach(const char* name, SharedSegment::Open how) {
  // A new object is all zero bytes: not signalled, no waiters.
  auto segment = SharedSegment::attach(objectName("/zv.evt.", name, kSharedMemoryNameLength), sizeof(State), sizeof(State),
                                       how, nullptr);
  if (!segment) return nullptr;
  void* memory = segment->map(sizeof(State), true);
  if (!memory) return nullptr;
  return std::unique_ptr<NamedEvent>(new NamedEvent(std::move(segment), static_cast<State*>(memory)));
}

std::unique_ptr<NamedEvent> NamedEvent::create(const char* name) {
  return attach(name, SharedSegment::Open::kCreateOrOpen);
}

std::unique_ptr<NamedEvent> NamedEvent::open(const char* name) {
  return attach(name, SharedSegment::Open::kExistingOnly);
}

WaitResult NamedEvent::wait(int milliseconds) {
  return blockingWait(&state_->signalled, &state_->waiters, milliseconds,
                      [this] {
                        uint32_t set = 1;
                        return state_->signalled.compare_exchange_strong(set, 0);
                      },
                      FutexScope::kShared);
}

void NamedEvent::signal() {
  state_->signalled.store(1);
  wakeOneWaiter(&state_->signalled, &state_->waiters, FutexScope::kShared);
}

}  // namespace zv::platform
