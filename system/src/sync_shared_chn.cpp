#include "shared_mem.h"

#include "boundary.h"

using zv::platform::NamedEvent;

ZvSyncSharedChn::~ZvSyncSharedChn() {
  master_.reset();
  slave_.reset();
}

void ZvSyncSharedChn::attachEvents(bool create) {
  // An event that memory does not allow is missing, as one that cannot be
  // made is.
  const auto attach = [&](const char* suffix) {
    return zv::failsQuietly([&] { return (create ? NamedEvent::create : NamedEvent::open)((name_ + suffix).c_str()); },
                            nullptr);
  };
  slave_ = attach("_slv");
  master_ = attach("_mst");
}

bool ZvSyncSharedChn::create() {
  if (!ZvSyncSharedMem::create()) return false;
  attachEvents(true);
  return true;
}

bool ZvSyncSharedChn::open() {
  if (!ZvSyncSharedMem::open()) return false;
  attachEvents(false);
  return true;
}

size_t ZvSyncSharedChn::write(const void* source, size_t length, int milliseconds) {
  const size_t copied = ZvSyncSharedMem::write(source, length, milliseconds);
  NamedEvent* peer = (created_ ? slave_ : master_).get();
  if (copied > 0 && peer) peer->signal();
  return copied;
}

bool ZvSyncSharedChn::waitForData(int milliseconds) {
  NamedEvent* own = (created_ ? master_ : slave_).get();
  return own && own->wait(milliseconds) != zv::platform::WaitResult::kTimeout;
}

sys::ipc::ISharedChn* zvNewSharedChn(const char* name, size_t size, int mode) {
  return zv::failsQuietly([&]() -> sys::ipc::ISharedChn* { return new ZvSyncSharedChn(name, size, mode); }, nullptr);
}
