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
  // An object is cacheable when nothing but memory depends on how long it
  // lives after its handle is closed (see HandleTable::peek).
  enum Caching { kNotCached, kCacheable };
  explicit Object(Kind kind, Caching caching = kNotCached) : kind_(kind), cacheable_(caching == kCacheable) {}
  virtual ~Object() = default;
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  Kind kind() const { return kind_; }

 private:
  friend class HandleTable;
  const Kind kind_;
  const bool cacheable_;
  uint32_t generation_ = 0;
};

// An object looked up by HandleTable::peek; false for a bad handle.
template <class T>
class Peeked {
 public:
  T* operator->() const { return object_; }
  T* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  friend class HandleTable;
  T* object_ = nullptr;
  // Only for objects the calling thread's cache does not hold.
  std::shared_ptr<Object> held_;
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

  // As get, for the hot paths: a cacheable object is answered from a small
  // cache of the calling thread's last lookups, writing no shared memory.
  // Any close in the process empties every cache at its next use. A cached
  // object stays alive while its entry does, which may be after its handle
  // was closed, so only objects whose lifetime nobody can observe (no name,
  // nothing shared with other processes) are cached; others are held by
  // the answer, as get holds them.
  template <class T>
  Peeked<T> peek(ZvHandle handle) {
    Peeked<T> answer;
    answer.object_ = static_cast<T*>(peekObject(handle, T::kKind, &answer.held_));
    return answer;
  }

 private:
  HandleTable();
  Object* peekObject(ZvHandle handle, Kind kind, std::shared_ptr<Object>* held);
  Object* peekSlowly(uintptr_t value, Kind kind, std::shared_ptr<Object>* held);
  struct Impl;
  Impl* impl_;
};

struct ThreadControl;

// Frees the lookups cached by a thread of this layer: by the thread as its
// entry returns, or by whoever learns that it was ended without returning.
void dropHandleCache(ThreadControl& control);

}  // namespace zv::platform
