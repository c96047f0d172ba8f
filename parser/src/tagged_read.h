// Reading the tagged primitives straight from a stream, shared by the
// unpacker and the record reader.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <istream>
#include <memory>
#include <new>
#include <utility>

#include "stream_bytes.h"
#include "tags.h"

namespace mrs {

// The tag, then the value's bytes as held in memory. Always inlined: it is
// the reader's commonest step, and each caller knows the value's size.
template <class T>
[[gnu::always_inline]] inline bool readTagged(std::istream& in, unsigned char tag, T& value) {
  if (!takeTag(in, tag)) return false;
  T read;
  if (!readSmall(in, &read, sizeof read)) return false;
  value = read;
  return true;
}

// The tag, then a count or length, which must not be negative.
inline bool readTaggedCount(std::istream& in, unsigned char tag, int32_t& count) {
  int32_t read;
  if (!readTagged(in, tag, read) || read < 0) return false;
  count = read;
  return true;
}

// Reads `count` elements into new[] storage of `count + extra` elements;
// null on a short read. Storage that cannot be had throws std::bad_alloc, so
// that a reader never takes a failed allocation for the end of its input.
// The storage starts at what the stream has ready (readAhead) and doubles as
// the bytes arrive, so a count read from a file or message never sizes an
// allocation by itself, and a stream that holds the whole value fills it in
// one read.
template <class T>
T* readElements(std::istream& in, size_t count, size_t extra) {
  const size_t total = count + extra;
  size_t capacity = std::min(total, std::max<size_t>(1, readAhead(in) / sizeof(T)));
  std::unique_ptr<T[]> storage(new T[capacity]);
  size_t have = 0;
  while (have < count) {
    const size_t want = std::min(capacity, count) - have;
    if (!readExact(in, storage.get() + have, want * sizeof(T))) return nullptr;
    have += want;
    if (have < count) {
      const size_t grown = std::min(total, capacity * 2);
      std::unique_ptr<T[]> larger(new T[grown]);
      std::memcpy(larger.get(), storage.get(), have * sizeof(T));
      storage = std::move(larger);
      capacity = grown;
    }
  }
  return storage.release();
}

// The string form as a new[] text with its NUL, or null for length 0.
inline bool readTaggedText(std::istream& in, std::unique_ptr<char[]>& text) {
  int32_t length;
  if (!readTaggedCount(in, kTagString, length)) return false;
  std::unique_ptr<char[]> read;
  if (length > 0) {
    read.reset(readElements<char>(in, static_cast<size_t>(length), 1));
    if (read == nullptr) return false;
    read[static_cast<size_t>(length)] = '\0';
  }
  text = std::move(read);
  return true;
}

}  // namespace mrs
