// Memory for the nodes of one command's name indexes.
#pragma once

#include <cstddef>
#include <memory_resource>

namespace zv_parser {

// Every item added to a command makes one node in each of two indexes. Taken
// from the heap one by one, those small blocks cost more than the rest of
// reading a command; here they come from slabs that grow with the command
// and are reused after removals. Blocks of another size or alignment go to
// the heap.
class NodePool final : public std::pmr::memory_resource {
 public:
  NodePool() = default;
  NodePool(const NodePool&) = delete;
  NodePool& operator=(const NodePool&) = delete;
  ~NodePool() override;

 private:
  struct FreeBlock {
    FreeBlock* next;
  };
  struct Slab {
    Slab* next;
  };

  void* do_allocate(size_t bytes, size_t alignment) override;
  void do_deallocate(void* block, size_t bytes, size_t alignment) override;
  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override {
    return this == &other;
  }
  bool pooled(size_t bytes, size_t alignment);

  size_t blockSize_ = 0;  // taken from the first request
  FreeBlock* free_ = nullptr;
  Slab* slabs_ = nullptr;
  char* next_ = nullptr;
  char* end_ = nullptr;
  size_t nextSlabBlocks_ = 2;
};

}  // namespace zv_parser
