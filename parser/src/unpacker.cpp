#include <zvParser/packer.h>

#include <memory>

#include "boundary.h"
#include "tagged_read.h"
#include "tags.h"

namespace mrs {
namespace {

// The readers are exported: storage that cannot be had fails the read, as
// any other failure of it does.
template <class Read>
bool failsQuietly(Read read) noexcept {
  return zv_parser::failsQuietly(read, false);
}

template <class T>
bool readArray(std::istream* in, Tag tag, T*& data, int32_t& count) {
  return failsQuietly([&] {
    int32_t n;
    if (!readTaggedCount(*in, tag, n)) return false;
    T* elements = nullptr;
    if (n > 0 && (elements = readElements<T>(*in, static_cast<size_t>(n), 0)) == nullptr) return false;
    data = elements;
    count = n;
    return true;
  });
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
  return failsQuietly([&] {
    int32_t n;
    if (!readTaggedCount(*in_, kTagBoolArray, n)) return false;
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
  });
}

bool ZvUnpacker::unpackString(char*& text) {
  return failsQuietly([&] {
    std::unique_ptr<char[]> read;
    if (!readTaggedText(*in_, read)) return false;
    text = read.release();
    return true;
  });
}

bool ZvUnpacker::unpackDouble(double& value) { return readTagged(*in_, kTagDouble, value); }
bool ZvUnpacker::unpackFloat(float& value) { return readTagged(*in_, kTagFloat, value); }
bool ZvUnpacker::unpackInt64(int64_t& value) { return readTagged(*in_, kTagInt64, value); }
bool ZvUnpacker::unpackInt32(int32_t& value) { return readTagged(*in_, kTagInt32, value); }

bool ZvUnpacker::unpackBool(bool& value) {
  unsigned char byte;
  if (!readTagged(*in_, kTagBool, byte)) return false;
  value = byte != 0;
  return true;
}

}  // namespace mrs
