#include "platform/handles.h"

#include <atomic>
#include <vector>

#include "platform/shared_mutex.h"
#include "platform/thread_control.h"

namespace zv::platform {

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

}  // namespace

struct HandleTable::Impl {
  // Chunks are never freed or moved, so lookups read them without a lock.
  std::atomic<Chunk*> chunks[kMaxChunks] = {};
  SharedMutex allocation;  // free list, chunk creation, generations
  std::vector<uint32_t> freeSlots;
  uint32_t used = 0;  // slots ever handed out

  Slot* slot(uintptr_t value) {
    const uint32_t index = static_cast<uint32_t>(value);
    if ((value >> 32) == 0 || index >= kMaxChunks * kChunkSize) return nullptr;
    Chunk* chunk = chunks[index >> kChunkBits].load(std::memory_order_acquire);
    return chunk ? &chunk->slots[index & (kChunkSize - 1)] : nullptr;
  }
};

HandleTable& HandleTable::instance() {
  // Never destroyed: handles may be closed by static destructors of other
  // libraries, in any order, up to the end of the process.
  static HandleTable* table = new HandleTable;
  return *table;
}

HandleTable::HandleTable() : impl_(new Impl) {}

ZvHandle HandleTable::insert(std::shared_ptr<Object> object) {
  ExclusiveHold hold(impl_->allocation);
  uint32_t index;
  if (!impl_->freeSlots.empty()) {
    index = impl_->freeSlots.back();
    impl_->freeSlots.pop_back();
  } else {
    if (impl_->used == kMaxChunks * kChunkSize) return nullptr;
    index = impl_->used++;
    std::atomic<Chunk*>& chunk = impl_->chunks[index >> kChunkBits];
    if (!chunk.load(std::memory_order_relaxed)) chunk.store(new Chunk, std::memory_order_release);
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
  return object;
}

}  // namespace zv::platform
