// Named kernel objects that other processes of the same user open by name:
// auto-reset events, mutexes and file mappings. Each lives in a shared-memory
// object of its own (shared_segment.h) and exists while any process holds
// it; the names of the three kinds never meet.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/platform.h"
#include "platform/shared_segment.h"

namespace zv::platform {

class NamedEvent {
 public:
  // Creates the event, not signalled, or opens it when it exists.
  static std::unique_ptr<NamedEvent> create(const char* name);
  // Null when no process holds an event of that name.
  static std::unique_ptr<NamedEvent> open(const char* name);

  // kSignaled, kTimeout or kFailed; a wait consumes the signal.
  WaitResult wait(int milliseconds);
  void signal();

 private:
  struct State {
    std::atomic<uint32_t> signalled;  // futex word
    std::atomic<uint32_t> waiters;
  };
  static std::unique_ptr<NamedEvent> attach(const char* name, SharedSegment::Open how);
  NamedEvent(std::unique_ptr<SharedSegment> segment, State* state)
      : segment_(std::move(segment)), state_(state) {}

  std::unique_ptr<SharedSegment> segment_;
  State* state_;
};

// A handle to the named mutex, created not owned when missing; taken and
// released with waitMutex and releaseMutex, closed with closeMutex. Null on
// failure.
ZvHandle createNamedMutex(const char* name);

// The file mapping `name`: created with `size` zero bytes or, when it
// exists, the existing one. Map it with SharedSegment::map.
std::unique_ptr<SharedSegment> createMapping(const char* name, size_t size);
// Null when no process holds a mapping of that name.
std::unique_ptr<SharedSegment> openMapping(const char* name);

}  // namespace zv::platform
