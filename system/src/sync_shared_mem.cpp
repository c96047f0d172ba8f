#include <algorithm>
#include <cstdint>
#include <cstring>

#include "boundary.h"
#include "mutex_hold.h"
#include "shared_mem.h"

namespace {

void storeLength(uint64_t length, unsigned char* header) {
  for (int i = 0; i < 8; ++i) header[i] = static_cast<unsigned char>(length >> (8 * i));
}

uint64_t loadLength(const unsigned char* header) {
  uint64_t length = 0;
  for (int i = 7; i >= 0; --i) length = (length << 8) | header[i];
  return length;
}

}  // namespace

ZvSyncSharedMem::~ZvSyncSharedMem() {
  if (mutex_) zvCloseMutex(mutex_);
}

// Nothing is thrown: a mapping that memory does not allow fails the call, a
// mutex leaves the block without one, as any mutex that cannot be made does.
bool ZvSyncSharedMem::create() {
  if (!zv::failsQuietly([&] { return createMapping(); }, false)) return false;
  attachMutex();
  return true;
}

bool ZvSyncSharedMem::open() {
  if (!zv::failsQuietly([&] { return openMapping(); }, false)) return false;
  attachMutex();
  return true;
}

void ZvSyncSharedMem::attachMutex() {
  mutex_ = zv::failsQuietly([&] { return zv::platform::createNamedMutex((name_ + "_mtx").c_str()); }, ZvHandle{});
}

size_t ZvSyncSharedMem::getOverflow() {
  if (!isOpen()) return 0;
  const uint64_t length = loadLength(static_cast<const unsigned char*>(view_));
  return length > size_ ? length : 0;
}

void* ZvSyncSharedMem::getData() { return view_ ? static_cast<char*>(view_) + kHeaderSize : nullptr; }

size_t ZvSyncSharedMem::write(const void* source, size_t length, int milliseconds) {
  const MutexHold hold(mutex_, milliseconds);
  // A read-only view cannot be written: the write changes nothing.
  if (!hold || !isOpen() || !writable()) return 0;
  const size_t copied = std::min(length, size_);
  std::memcpy(getData(), source, copied);
  storeLength(length, static_cast<unsigned char*>(view_));
  return copied;
}

size_t ZvSyncSharedMem::read(void* destination, size_t length, int milliseconds) {
  const MutexHold hold(mutex_, milliseconds);
  if (!hold || !isOpen()) return 0;
  const size_t copied = std::min(length, size_);
  std::memcpy(destination, getData(), copied);
  return copied;
}

bool ZvSyncSharedMem::lock(int milliseconds) { return mutex_ && zvWaitForMutex(mutex_, milliseconds); }

bool ZvSyncSharedMem::unlock() { return mutex_ && zvReleaseMutex(mutex_); }

sys::ipc::ISharedMem* zvNewSharedMem(const char* name, size_t size, int mode) {
  return zv::failsQuietly([&]() -> sys::ipc::ISharedMem* { return new ZvSyncSharedMem(name, size, mode); }, nullptr);
}
