// Working storage a thread keeps between calls. Large blocks handed back
// here stay with the thread instead of returning to the allocator, which
// gives blocks of this size back to the kernel on free: the next call of the
// same size then finds its pages mapped instead of faulting every one of
// them in again. What a thread keeps is bounded; the rest is freed.
#pragma once

#include <cstddef>

namespace mtr {

// A block of at least bytes from malloc (possibly one kept from an earlier
// call), or null when none can be had; *held is set to the bytes it holds,
// which giving it back with keeps them in use. Nothing is reported.
void* takeScratch(size_t bytes, size_t* held);

// Takes back a block that takeScratch, malloc or realloc gave, holding at
// least bytes; it is kept for the calling thread or freed. Null is ignored.
void giveScratch(void* block, size_t bytes);

// An array of count elements of trivial type T on kept storage, for one
// scope. get() is null when the storage could not be had.
template <typename T>
class ScratchArray {
 public:
  explicit ScratchArray(size_t count) {
    if (count <= kMaxCount) data_ = static_cast<T*>(takeScratch(count == 0 ? 1 : count * sizeof(T), &bytes_));
  }
  ~ScratchArray() { giveScratch(data_, bytes_); }

  ScratchArray(const ScratchArray&) = delete;
  ScratchArray& operator=(const ScratchArray&) = delete;

  bool ready() const { return data_ != nullptr; }
  T* get() const { return data_; }
  T& operator[](size_t i) const { return data_[i]; }
  // Gives the storage back before the scope ends.
  void reset() {
    giveScratch(data_, bytes_);
    data_ = nullptr;
  }

 private:
  static constexpr size_t kMaxCount = static_cast<size_t>(-1) / 2 / sizeof(T);

  size_t bytes_ = 0;
  T* data_ = nullptr;
};

}  // namespace mtr
