// The handle table. A handle packs a slot index and the generation of the
// object in that slot, so a stale, closed, null or made-up handle is refused
// in O(1) without touching freed memory. Objects are reference counted: one
// closed while another thread still waits on it lives until that wait ends.
#pragma once

#include <cstdint>
#include <memory>

#include <zvSystem/sync.h>

namespace zv::platform {

enum class Kind : uint8_t { kMutex = 1, kEvent, kSemaphore, kThread };

class Object {
 public:
  explicit Object(Kind kind) : kind_(kind) {}
  virtual ~Object() = default;
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  Kind kind() const { return kind_; }

 private:
  friend class HandleTable;
  const Kind kind_;
  uint32_t generation_ = 0;
};

class HandleTable {
 public:
  static HandleTable& instance();

  // Null when the table is full.
  ZvHandle insert(std::shared_ptr<Object> object);
  // The object behind `handle` if it is live and of `kind`, else null.
  std::shared_ptr<Object> find(ZvHandle handle, Kind kind);
  // Takes the object out of the table; null for a bad handle.
  std::shared_ptr<Object> remove(ZvHandle handle, Kind kind);

  template <class T>
  std::shared_ptr<T> get(ZvHandle handle) {
    return std::static_pointer_cast<T>(find(handle, T::kKind));
  }

  // As find, for the hot paths: writes no shared memory. The calling thread
  // keeps the objects it looked up last in a small cache of its own, which
  // any close in the process empties, and the reference held there keeps
  // the object alive: the pointer stays valid until the calling thread's
  // next peek.
  Object* peek(ZvHandle handle, Kind kind);

  template <class T>
  T* peekAt(ZvHandle handle) {
    return static_cast<T*>(peek(handle, T::kKind));
  }

 private:
  HandleTable();
  Object* peekSlowly(uintptr_t value, Kind kind);
  struct Impl;
  Impl* impl_;
};

}  // namespace zv::platform
