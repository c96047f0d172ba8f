// Collects the small fields of a record and hands them to the stream in one
// write, instead of one stream call per tag, count or scalar.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ostream>

#include "stream_bytes.h"
#include "tags.h"

namespace mrs {

// The bytes reach the stream in the order they were put, at the latest at
// flush(); blocks too large for the buffer go straight through.
class BufferedWriter {
 public:
  explicit BufferedWriter(std::ostream& out) : out_(out) {}
  BufferedWriter(const BufferedWriter&) = delete;
  BufferedWriter& operator=(const BufferedWriter&) = delete;

  void put(const void* data, size_t size) {
    if (size > sizeof buffer_ - used_) {
      flush();
      if (size >= sizeof buffer_) {
        writeBytes(out_, data, size);
        return;
      }
    }
    std::memcpy(buffer_ + used_, data, size);
    used_ += size;
  }

  void putByte(unsigned char byte) {
    if (used_ == sizeof buffer_) flush();
    buffer_[used_++] = static_cast<char>(byte);
  }

  // The tag, then the value's bytes as held in memory.
  template <class T>
  void putTagged(Tag tag, T value) {
    char bytes[1 + sizeof(T)];
    bytes[0] = static_cast<char>(tag);
    std::memcpy(bytes + 1, &value, sizeof(T));
    put(bytes, sizeof bytes);
  }

  // The string form; the caller has checked that `length` fits a count.
  void putString(const char* text, size_t length) {
    putTagged(kTagString, static_cast<int32_t>(length));
    if (length > 0) put(text, length);
  }

  // Each byte as 1 when it is not 0: storage may hold any byte, and only 0
  // and 1 go on the wire.
  void putBoolBytes(const unsigned char* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) {
      if (used_ == sizeof buffer_) flush();
      buffer_[used_++] = static_cast<char>(bytes[i] != 0);
    }
  }

  void flush() {
    if (used_ != 0) writeBytes(out_, buffer_, used_);
    used_ = 0;
  }

 private:
  std::ostream& out_;
  size_t used_ = 0;
  char buffer_[1024];
};

}  // namespace mrs
