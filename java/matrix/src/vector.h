// mtr::Vector, a heap array of T with realloc semantics, and mtr::Full, a
// dense row-major matrix on it. A failed allocation is reported and leaves
// the object without storage (valid() is false, size 0); the caller decides
// how to go on. Storage comes from and goes back to the calling thread's kept
// blocks (scratch.h), so that a native called again and again with large
// arrays does not map its copies afresh every time.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "report.h"
#include "scratch.h"

namespace mtr {

void reportAllocationFailure();

template <typename T>
class Vector {
 public:
  // Room for n elements (for one when n is 0), copied from source when given.
  explicit Vector(uint32_t n, const T* source = nullptr) { allocate(n, source); }
  virtual ~Vector() { giveScratch(data_, held_); }

  Vector(const Vector&) = delete;
  Vector& operator=(const Vector&) = delete;

  // Keeps the elements up to the smaller size; on failure the vector is
  // left as it was and false returned.
  bool resize(uint32_t n) {
    T* grown = static_cast<T*>(std::realloc(data_, bytes(n)));
    if (grown == nullptr) {
      reportAllocationFailure();
      return false;
    }
    data_ = grown;
    size_ = n;
    held_ = bytes(n);
    return true;
  }

  bool valid() const { return data_ != nullptr; }
  uint32_t size() const { return size_; }
  T* data() { return data_; }
  const T* data() const { return data_; }
  T& operator[](size_t i) { return data_[i]; }
  const T& operator[](size_t i) const { return data_[i]; }

 protected:
  Vector() = default;

  static size_t bytes(uint32_t n) { return std::max<size_t>(n, 1) * sizeof(T); }

  void allocate(uint32_t n, const T* source) {
    data_ = static_cast<T*>(takeScratch(bytes(n), &held_));
    if (data_ == nullptr) {
      reportAllocationFailure();
      return;
    }
    size_ = n;
    if (source != nullptr && n > 0) std::memcpy(data_, source, size_t{n} * sizeof(T));
  }

  T* data_ = nullptr;
  uint32_t size_ = 0;
  // What data_ holds, given back whole: a kept block may be larger than the
  // vector, and giving back less would keep it counted as smaller than it is.
  size_t held_ = 0;
};

template <typename T>
class Full : public Vector<T> {
 public:
  // rows x cols elements, copied from source when given; a product that does
  // not fit the 32-bit size is an allocation failure.
  Full(uint32_t rows, uint32_t cols, const T* source = nullptr) {
    if (!fits(rows, cols)) {
      reportAllocationFailure();
      return;
    }
    this->allocate(rows * cols, source);
    if (this->valid()) {
      rows_ = rows;
      cols_ = cols;
    }
  }

  // Storage for rows x cols elements; the dimensions change only on success.
  bool reshape(uint32_t rows, uint32_t cols) {
    if (!fits(rows, cols)) {
      reportAllocationFailure();
      return false;
    }
    if (!this->resize(rows * cols)) return false;
    rows_ = rows;
    cols_ = cols;
    return true;
  }

  uint32_t rows() const { return rows_; }
  uint32_t cols() const { return cols_; }
  T* row(uint32_t r) { return this->data_ + size_t{r} * cols_; }
  const T* row(uint32_t r) const { return this->data_ + size_t{r} * cols_; }

  static bool fits(uint32_t rows, uint32_t cols) { return uint64_t{rows} * cols <= UINT32_MAX; }

 private:
  uint32_t rows_ = 0;
  uint32_t cols_ = 0;
};

}  // namespace mtr
