#include "scratch.h"

#include <cstdlib>

// Under AddressSanitizer a kept block handed out for fewer bytes than it
// holds has its tail marked unusable, so that a reach past the request is
// caught as it would be on a block of the exact size.
#if defined(__SANITIZE_ADDRESS__)
#define ZV_SCRATCH_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZV_SCRATCH_ASAN 1
#endif
#endif
#ifdef ZV_SCRATCH_ASAN
#include <sanitizer/asan_interface.h>
// From the sanitizer's allocator interface, which not every compiler ships.
extern "C" size_t __sanitizer_get_allocated_size(const volatile void* p);
#endif

namespace mtr {
namespace {

// Blocks below this size come from the allocator's own free lists, which it
// keeps; only larger ones are mapped afresh for every call.
constexpr size_t kSmallestKept = size_t{64} << 10;
// What one thread keeps at most, in bytes and in blocks.
constexpr size_t kMostKeptBytes = size_t{64} << 20;
constexpr size_t kMostKeptBlocks = 16;
// A kept block serves a request of at least this fraction of its size, so a
// small request does not tie up a large block.
constexpr size_t kMostWaste = 4;

struct Block {
  void* data;
  size_t bytes;
};

// Trivially destructible, so that it can still be read while the thread's
// other storage is destroyed; the guard below empties it at thread exit.
struct KeptBlocks {
  Block blocks[kMostKeptBlocks];  // oldest first
  size_t count;
  size_t bytes;
  bool closed;
};

thread_local KeptBlocks kept;

void removeAt(size_t at) {
  kept.bytes -= kept.blocks[at].bytes;
  for (size_t i = at + 1; i < kept.count; ++i) kept.blocks[i - 1] = kept.blocks[i];
  --kept.count;
}

struct Guard {
  Guard() = default;
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;
  ~Guard() {
    while (kept.count > 0) {
      std::free(kept.blocks[kept.count - 1].data);
      removeAt(kept.count - 1);
    }
    kept.closed = true;
  }
  // Constructs the guard on the thread's first use, so its destructor runs at
  // that thread's exit.
  void arm() {}
};

thread_local Guard guard;

}  // namespace

void* takeScratch(size_t bytes, size_t* held) {
  *held = bytes;
  if (bytes >= kSmallestKept && !kept.closed) {
    size_t best = kept.count;
    for (size_t i = 0; i < kept.count; ++i) {
      const size_t size = kept.blocks[i].bytes;
      if (size >= bytes && size / kMostWaste <= bytes && (best == kept.count || size < kept.blocks[best].bytes)) {
        best = i;
      }
    }
    if (best < kept.count) {
      void* data = kept.blocks[best].data;
      *held = kept.blocks[best].bytes;
      removeAt(best);
#ifdef ZV_SCRATCH_ASAN
      ASAN_POISON_MEMORY_REGION(static_cast<char*>(data) + bytes, *held - bytes);
#endif
      return data;
    }
  }
  return std::malloc(bytes);
}

void giveScratch(void* block, size_t bytes) {
  if (block == nullptr) return;
#ifdef ZV_SCRATCH_ASAN
  ASAN_UNPOISON_MEMORY_REGION(block, __sanitizer_get_allocated_size(block));
#endif
  if (bytes < kSmallestKept || bytes > kMostKeptBytes || kept.closed) {
    std::free(block);
    return;
  }
  guard.arm();
  while (kept.count == kMostKeptBlocks || kept.bytes + bytes > kMostKeptBytes) {
    std::free(kept.blocks[0].data);
    removeAt(0);
  }
  kept.blocks[kept.count++] = {block, bytes};
  kept.bytes += bytes;
}

}  // namespace mtr
