#include "shared_mem.h"

#include "boundary.h"

using zv::platform::NamedEvent;

ZvSyncSharedChn::~ZvSyncSharedChn() {
  master_.reset();
  slave_.reset();
}

void ZvSyncSharedChn::attachEvents(bool create) {
  const auto attach = create ? NamedEvent::create : NamedEvent::open;
  slave_ = attach((name_ + "_slv").c_str());
  master_ = attach((name_ + "_mst").c_str());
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
