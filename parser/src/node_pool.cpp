#include "node_pool.h"

#include <algorithm>
#include <new>

namespace zv_parser {
namespace {

constexpr size_t kAlign = alignof(std::max_align_t);
constexpr size_t kMaxSlabBlocks = 1024;

size_t blockFor(size_t bytes) {
  return (std::max(bytes, sizeof(void*)) + kAlign - 1) / kAlign * kAlign;
}

}  // namespace

NodePool::~NodePool() {
  while (slabs_ != nullptr) {
    Slab* next = slabs_->next;
    ::operator delete(slabs_);
    slabs_ = next;
  }
}

bool NodePool::pooled(size_t bytes, size_t alignment) {
  if (alignment > kAlign) return false;
  if (blockSize_ == 0) blockSize_ = blockFor(bytes);
  return blockFor(bytes) == blockSize_;
}

void* NodePool::do_allocate(size_t bytes, size_t alignment) {
  if (!pooled(bytes, alignment)) return ::operator new(bytes, std::align_val_t(alignment));
  if (free_ != nullptr) {
    FreeBlock* block = free_;
    free_ = block->next;
    return block;
  }
  if (next_ == end_) {
    const size_t header = blockFor(sizeof(Slab));
    auto* slab = static_cast<Slab*>(::operator new(header + nextSlabBlocks_ * blockSize_));
    slab->next = slabs_;
    slabs_ = slab;
    next_ = reinterpret_cast<char*>(slab) + header;
    end_ = next_ + nextSlabBlocks_ * blockSize_;
    nextSlabBlocks_ = std::min(nextSlabBlocks_ * 2, kMaxSlabBlocks);
  }
  void* block = next_;
  next_ += blockSize_;
  return block;
}

void NodePool::do_deallocate(void* block, size_t bytes, size_t alignment) {
  if (!pooled(bytes, alignment)) {
    ::operator delete(block, std::align_val_t(alignment));
    return;
  }
  auto* freed = static_cast<FreeBlock*>(block);
  freed->next = free_;
  free_ = freed;
}

}  // namespace zv_parser
