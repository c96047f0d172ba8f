// Blocks of records that a thread keeps from one triangulation to the next.
// A sweep takes most of its records from fresh blocks, and the first touch of
// fresh memory (a page fault for every few dozen records) cost about as much
// as the sweep itself; a thread that triangulates again reuses the blocks its
// last run gave back. What a thread keeps is bounded, and freed when the
// thread ends.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace triangulation {

// Bytes of blocks the calling thread keeps, of every kind together.
inline std::size_t& keptBytesOfThisThread() {
  thread_local std::size_t bytes = 0;
  return bytes;
}

// The blocks of `Element`s a thread keeps, all of one size.
template <typename Element>
class KeptBlocks {
 public:
  KeptBlocks(const KeptBlocks&) = delete;
  KeptBlocks& operator=(const KeptBlocks&) = delete;

  // The calling thread's blocks.
  static KeptBlocks& ofThisThread() {
    thread_local KeptBlocks blocks;
    return blocks;
  }

  // A block of `size` elements, kept or new, its contents unspecified. May
  // throw std::bad_alloc.
  std::unique_ptr<Element[]> take(std::size_t size) {
    if (size == size_ && !blocks_.empty()) {
      std::unique_ptr<Element[]> block = std::move(blocks_.back());
      blocks_.pop_back();
      keptBytesOfThisThread() -= bytes(size);
      return block;
    }
    return std::make_unique_for_overwrite<Element[]>(size);
  }

  // Keeps a block of `size` elements while the thread's bound allows, else
  // frees it. Blocks of another size than those kept replace them.
  void give(std::unique_ptr<Element[]> block, std::size_t size) noexcept {
    std::size_t& kept = keptBytesOfThisThread();
    if (size != size_) {
      kept -= bytes(size_) * blocks_.size();
      blocks_.clear();
      size_ = size;
    }
    if (kept + bytes(size) > kBoundBytes) return;
    try {
      blocks_.push_back(std::move(block));
      kept += bytes(size);
    } catch (...) {
      // Not kept: the block is freed as it goes out of scope.
    }
  }

 private:
  // What one thread keeps at most.
  static constexpr std::size_t kBoundBytes = std::size_t{16} << 20;

  KeptBlocks() = default;
  ~KeptBlocks() { keptBytesOfThisThread() -= bytes(size_) * blocks_.size(); }

  static std::size_t bytes(std::size_t size) { return size * sizeof(Element); }

  std::vector<std::unique_ptr<Element[]>> blocks_;
  std::size_t size_ = 0;
};

}  // namespace triangulation
