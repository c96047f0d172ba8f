#include "platform/handles.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <new>
#include <vector>

#include "platform/shared_mutex.h"
#include "platform/thread_control.h"

namespace zv::platform {

// A thread's last looked-up objects, each with a reference of its own.
class HandleCache {
 public:
  static constexpr int kEntries = 8;
  struct Entry {
    uintptr_t handle = 0;  // 0 never names an object
    std::shared_ptr<Object> object;
  };
  uint64_t closes = 0;  // the table's close count the entries are valid for
  unsigned victim = 0;
  Entry entries[kEntries];
};

namespace {

constexpr uint32_t kChunkBits = 12;
constexpr uint32_t kChunkSize = 1u << kChunkBits;
constexpr uint32_t kMaxChunks = 4096;  // 16M live handles

struct Slot {
  std::atomic<std::shared_ptr<Object>> object;
  uint32_t nextGeneration = 1;  // guarded by Impl::allocation
};

struct Chunk {
  Slot slots[kChunkSize];
};

uintptr_t pack(uint32_t index, uint32_t generation) {
  return (static_cast<uintptr_t>(generation) << 32) | index;
}

// Initial-exec: a fixed offset from the thread pointer, no call into the
// dynamic loader on the hot path.
__thread HandleCache* tlsCache __attribute__((tls_model("initial-exec"))) = nullptr;

void dropCacheAtThreadExit(void* cache) {
  DeferRegion region;
  tlsCache = nullptr;
  delete static_cast<HandleCache*>(cache);
}

}  // namespace

struct HandleTable::Impl {
  // Chunks are never freed or moved, so lookups read them without a lock.
  std::atomic<Chunk*> chunks[kMaxChunks] = {};
  SharedMutex allocation;  // free list, chunk creation, generations
  std::vector<uint32_t> freeSlots;
  uint32_t used = 0;  // slots ever handed out
  // Bumped by every close of a cacheable object; a thread's cache is valid
  // while it matches. On a line of its own: read on every peek, written only
  // by closes.
  alignas(64) std::atomic<uint64_t> closes{1};
  char pad[64 - sizeof(std::atomic<uint64_t>)];
  // Frees a thread's cache when the thread ends. Without a key (the
  // process used up its keys) threads not launched here cache nothing.
  pthread_key_t cacheKey;
  bool cacheKeyMade = false;

  Slot* slot(uintptr_t value) {
    const uint32_t index = static_cast<uint32_t>(value);
    if ((value >> 32) == 0 || index >= kMaxChunks * kChunkSize) return nullptr;
    Chunk* chunk = chunks[index >> kChunkBits].load(std::memory_order_acquire);
    return chunk ? &chunk->slots[index & (kChunkSize - 1)] : nullptr;
  }
};

HandleTable& HandleTable::instance() {
  // Never destroyed: handles may be closed by static destructors of other
  // libraries, in any order, up to the end of the process. In storage of
  // its own, so that a first use needs no memory (it may be a wait on a
  // null handle).
  alignas(HandleTable) static unsigned char storage[sizeof(HandleTable)];
  static HandleTable* table = new (storage) HandleTable;
  return *table;
}

HandleTable::HandleTable() : impl_(nullptr) {
  alignas(Impl) static unsigned char storage[sizeof(Impl)];
  impl_ = new (storage) Impl;
  impl_->cacheKeyMade = pthread_key_create(&impl_->cacheKey, dropCacheAtThreadExit) == 0;
}

ZvHandle HandleTable::insert(std::shared_ptr<Object> object) {
  ExclusiveHold hold(impl_->allocation);
  uint32_t index;
  if (!impl_->freeSlots.empty()) {
    index = impl_->freeSlots.back();
    impl_->freeSlots.pop_back();
  } else {
    if (impl_->used == kMaxChunks * kChunkSize) return nullptr;
    index = impl_->used;
    std::atomic<Chunk*>& chunk = impl_->chunks[index >> kChunkBits];
    if (!chunk.load(std::memory_order_relaxed)) chunk.store(new Chunk, std::memory_order_release);
    // Room to take back every slot handed out, so that a close never
    // allocates and cannot fail.
    if (impl_->freeSlots.capacity() <= index) impl_->freeSlots.reserve(std::max<size_t>(64, 2 * (index + 1)));
    ++impl_->used;
  }
  Slot& slot = impl_->chunks[index >> kChunkBits].load(std::memory_order_relaxed)->slots[index & (kChunkSize - 1)];
  const uint32_t generation = slot.nextGeneration;
  // Generation 0 never names an object, so a null handle is never valid.
  slot.nextGeneration = generation == UINT32_MAX ? 1 : generation + 1;
  object->generation_ = generation;
  slot.object.store(std::move(object));
  return reinterpret_cast<ZvHandle>(pack(index, generation));
}

std::shared_ptr<Object> HandleTable::find(ZvHandle handle, Kind kind) {
  const uintptr_t value = reinterpret_cast<uintptr_t>(handle);
  Slot* slot = impl_->slot(value);
  if (!slot) return nullptr;
  std::shared_ptr<Object> object;
  {
    DeferRegion region;
    object = slot->object.load();
  }
  if (!object || object->generation_ != (value >> 32) || object->kind_ != kind) return nullptr;
  return object;
}

std::shared_ptr<Object> HandleTable::remove(ZvHandle handle, Kind kind) {
  const uintptr_t value = reinterpret_cast<uintptr_t>(handle);
  Slot* slot = impl_->slot(value);
  if (!slot) return nullptr;
  ExclusiveHold hold(impl_->allocation);
  std::shared_ptr<Object> object = slot->object.load();
  if (!object || object->generation_ != (value >> 32) || object->kind_ != kind) return nullptr;
  slot->object.store(nullptr);
  impl_->freeSlots.push_back(static_cast<uint32_t>(value));
  // Only cached objects can leave a stale entry behind: a new object in
  // the slot has a new handle.
  if (object->cacheable_) impl_->closes.fetch_add(1, std::memory_order_release);
  return object;
}

Object* HandleTable::peekObject(ZvHandle handle, Kind kind, std::shared_ptr<Object>* held) {
  const uintptr_t value = reinterpret_cast<uintptr_t>(handle);
  const HandleCache* cache = tlsCache;
  if (cache && cache->closes == impl_->closes.load(std::memory_order_acquire) && value != 0) {
    for (const HandleCache::Entry& entry : cache->entries) {
      if (entry.handle == value) return entry.object->kind_ == kind ? entry.object.get() : nullptr;
    }
  }
  return peekSlowly(value, kind, held);
}

Object* HandleTable::peekSlowly(uintptr_t value, Kind kind, std::shared_ptr<Object>* held) {
  // Dropping references may destroy objects: not to be cut short.
  DeferRegion region;
  HandleCache* cache = tlsCache;
  if (!cache) {
    // A thread of this layer may be ended without returning, which skips
    // thread-exit destructors: its control block keeps the cache instead.
    ThreadControl* self = currentControl();
    if (!self && !impl_->cacheKeyMade) {
      *held = find(reinterpret_cast<ZvHandle>(value), kind);
      return held->get();
    }
    // Without the memory for a cache, this lookup goes without one.
    cache = new (std::nothrow) HandleCache;
    if (!cache) {
      *held = find(reinterpret_cast<ZvHandle>(value), kind);
      return held->get();
    }
    tlsCache = cache;
    if (self)
      self->handleCache.store(cache);
    else
      pthread_setspecific(impl_->cacheKey, cache);
  }
  // Read before the lookup: a close after this read makes the entry stale.
  const uint64_t closes = impl_->closes.load(std::memory_order_acquire);
  if (cache->closes != closes) {
    for (HandleCache::Entry& entry : cache->entries) {
      entry.handle = 0;
      entry.object.reset();
    }
    cache->closes = closes;
  }
  std::shared_ptr<Object> object = find(reinterpret_cast<ZvHandle>(value), kind);
  if (!object) return nullptr;
  if (!object->cacheable_) {
    *held = std::move(object);
    return held->get();
  }
  HandleCache::Entry& entry = cache->entries[cache->victim++ % HandleCache::kEntries];
  entry.handle = value;
  entry.object = std::move(object);
  return entry.object.get();
}

void dropHandleCache(ThreadControl& control) {
  // Dropping references may destroy objects: not to be cut short.
  DeferRegion region;
  HandleCache* cache = control.handleCache.exchange(nullptr);
  if (!cache) return;
  if (&control == currentControl()) tlsCache = nullptr;
  delete cache;
}

}  // namespace zv::platform
