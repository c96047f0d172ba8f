// Named shared memory blocks and shared channels between the processes of
// one machine and user. A block carries an 8-byte little-endian length
// header (the length of the last write as asked, not clamped) before its
// payload, and is guarded by a named mutex taken with thread-aware locking.
#pragma once

#include <cstddef>

#include <zvSystem/export.h>

namespace sys::ipc {

class ZV_SYSTEM_EXPORT ISharedMem {
 public:
  virtual ~ISharedMem() = default;
  // The payload capacity, name and mode given at construction.
  virtual size_t getSize() = 0;
  virtual const char* getName() = 0;
  virtual int getMode() = 0;
  // Maps the block another process created; false when none exists, when it
  // is smaller than this object's size, or on a second create or open.
  virtual bool open() = 0;
  // The length header when it exceeds the capacity, else 0 (no lock).
  virtual size_t getOverflow() = 0;
  // Creates the block, or maps it when it exists already; false on a second
  // create or open.
  virtual bool create() = 0;
  // Copies at most the capacity, stores `length` in the header, and returns
  // the bytes copied; 0 when the lock is not had within `milliseconds`
  // (-1: without limit), before create or open, and on a read-only block.
  virtual size_t write(const void* source, size_t length, int milliseconds) = 0;
  // Copies min(length, capacity) bytes of the payload, whatever the header
  // says; 0 when the lock is not had or before create or open.
  virtual size_t read(void* destination, size_t length, int milliseconds) = 0;
  // The payload, or null before create or open; for use between lock and
  // unlock.
  virtual void* getData() = 0;
  virtual bool isOpen() = 0;
  // The block's mutex, recursive for its owner: a thread-aware wait and
  // release, paired on one thread like zvWaitForMutex and zvReleaseMutex.
  virtual bool lock(int milliseconds) = 0;
  virtual bool unlock() = 0;
};

// A block with one signal per direction: a write by the creator wakes the
// opener's waitForData and the other way round. Signals do not accumulate.
class ZV_SYSTEM_EXPORT ISharedChn : public virtual ISharedMem {
 public:
  // False when no write of the other side came within `milliseconds`, and
  // before create or open.
  virtual bool waitForData(int milliseconds) = 0;
};

}  // namespace sys::ipc

extern "C" {

// A new block or channel object named `name` (not null), neither created
// nor opened; the caller deletes it. Bit value 4 of `mode` makes the block
// writable; the other bits are only kept. Creator and openers give the same
// name and size; size + 8 must stay below 4 GiB.
ZV_SYSTEM_EXPORT sys::ipc::ISharedMem* zvNewSharedMem(const char* name, size_t size, int mode);
ZV_SYSTEM_EXPORT sys::ipc::ISharedChn* zvNewSharedChn(const char* name, size_t size, int mode);

}  // extern "C"
