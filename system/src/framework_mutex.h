// Unnamed mutexes and events owned by an object.
#pragma once

#include <new>

#include <zvSystem/sync.h>

#include "mutex_hold.h"

// An unnamed object that lives as long as its owner. One that cannot be made
// (memory, or the handle table, ran out) fails its owner's construction
// with std::bad_alloc.
template <ZvHandle (*Create)(), bool (*Close)(ZvHandle)>
class OwnedHandle {
 public:
  OwnedHandle() : handle_(Create()) {
    if (handle_ == nullptr) throw std::bad_alloc();
  }
  ~OwnedHandle() { Close(handle_); }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;

  ZvHandle handle() const { return handle_; }

 private:
  ZvHandle handle_;
};

using OwnedMutex = OwnedHandle<zvCreateMutex, zvCloseMutex>;
using OwnedEvent = OwnedHandle<zvCreateEvent, zvCloseEvent>;
