#include <zvParser/packer.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "stream_bytes.h"
#include "tags.h"

namespace mrs {
namespace {

// Storage for an array or string starts at this size and doubles as the
// input delivers, so a count read from a file or message never sizes an
// allocation by itself.
constexpr size_t kFirstChunkBytes = 64 * 1024;

template <class T>
bool readScalar(std::istream* in, Tag tag, T& value) {
  if (!takeTag(*in, tag)) return false;
  T read;
  if (!readExact(*in, &read, sizeof read)) return false;
  value = read;
  return true;
}

bool readCount(std::istream& in, Tag tag, int32_t& count) {
  return takeTag(in, tag) && readExact(in, &count, sizeof count) && count >= 0;
}

// Reads `count` elements into new[] storage of `count + extra` elements,
// growing it while the bytes arrive. Null on a short read or when the
// storage cannot be had.
template <class T>
T* readElements(std::istream& in, size_t count, size_t extra) {
  const size_t total = count + extra;
  size_t capacity = std::min(total, std::max<size_t>(1, kFirstChunkBytes / sizeof(T)));
  try {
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
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

template <class T>
bool readArray(std::istream* in, Tag tag, T*& data, int32_t& count) {
  int32_t n;
  if (!readCount(*in, tag, n)) return false;
  T* elements = nullptr;
  if (n > 0 && (elements = readElements<T>(*in, static_cast<size_t>(n), 0)) == nullptr) return false;
  data = elements;
  count = n;
  return true;
}

}  // namespace

bool ZvUnpacker::unpackDoubleArray(double*& data, int32_t& count) {
  return readArray(in_, kTagDoubleArray, data, count);
}
bool ZvUnpacker::unpackFloatArray(float*& data, int32_t& count) {
  return readArray(in_, kTagFloatArray, data, count);
}
bool ZvUnpacker::unpackInt64Array(int64_t*& data, int32_t& count) {
  return readArray(in_, kTagInt64Array, data, count);
}
bool ZvUnpacker::unpackInt32Array(int32_t*& data, int32_t& count) {
  return readArray(in_, kTagInt32Array, data, count);
}

bool ZvUnpacker::unpackBoolArray(bool*& data, int32_t& count) {
  int32_t n;
  if (!readCount(*in_, kTagBoolArray, n)) return false;
  bool* elements = nullptr;
  if (n > 0) {
    elements = readElements<bool>(*in_, static_cast<size_t>(n), 0);
    if (elements == nullptr) return false;
    // The bytes arrived as they were sent; each is made 0 or 1 before
    // anything loads it as a bool.
    auto* bytes = reinterpret_cast<unsigned char*>(elements);
    for (int32_t i = 0; i < n; ++i) bytes[i] = bytes[i] != 0;
  }
  data = elements;
  count = n;
  return true;
}

bool ZvUnpacker::unpackString(char*& text) {
  int32_t length;
  if (!readCount(*in_, kTagString, length)) return false;
  char* read = nullptr;
  if (length > 0) {
    read = readElements<char>(*in_, static_cast<size_t>(length), 1);
    if (read == nullptr) return false;
    read[length] = '\0';
  }
  text = read;
  return true;
}

bool ZvUnpacker::unpackDouble(double& value) { return readScalar(in_, kTagDouble, value); }
bool ZvUnpacker::unpackFloat(float& value) { return readScalar(in_, kTagFloat, value); }
bool ZvUnpacker::unpackInt64(int64_t& value) { return readScalar(in_, kTagInt64, value); }
bool ZvUnpacker::unpackInt32(int32_t& value) { return readScalar(in_, kTagInt32, value); }

bool ZvUnpacker::unpackBool(bool& value) {
  unsigned char byte;
  if (!readScalar(in_, kTagBool, byte)) return false;
  value = byte != 0;
  return true;
}

}  // namespace mrs
