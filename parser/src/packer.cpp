#include <zvParser/packer.h>

#include <climits>
#include <cstring>

#include "buffered_writer.h"
#include "stream_bytes.h"
#include "tags.h"

namespace mrs {
namespace {

template <class T>
bool writeScalar(std::ostream* out, Tag tag, T value) {
  char buffer[1 + sizeof(T)];
  buffer[0] = static_cast<char>(tag);
  std::memcpy(buffer + 1, &value, sizeof(T));
  writeBytes(*out, buffer, sizeof buffer);
  return true;
}

void writeHeader(std::ostream& out, Tag tag, int32_t count) {
  char buffer[5];
  buffer[0] = static_cast<char>(tag);
  std::memcpy(buffer + 1, &count, sizeof count);
  writeBytes(out, buffer, sizeof buffer);
}

template <class T>
bool writeArray(std::ostream* out, Tag tag, const T* data, int32_t count) {
  if (count < 0 || (data == nullptr && count != 0)) return false;
  writeHeader(*out, tag, count);
  if (count > 0) writeBytes(*out, data, static_cast<size_t>(count) * sizeof(T));
  return true;
}

}  // namespace

bool ZvPacker::packDouble(double value) { return writeScalar(out_, kTagDouble, value); }
bool ZvPacker::packFloat(float value) { return writeScalar(out_, kTagFloat, value); }
bool ZvPacker::packInt64(int64_t value) { return writeScalar(out_, kTagInt64, value); }
bool ZvPacker::packInt32(int32_t value) { return writeScalar(out_, kTagInt32, value); }
bool ZvPacker::packBool(bool value) {
  return writeScalar(out_, kTagBool, static_cast<unsigned char>(value ? 1 : 0));
}

bool ZvPacker::packDoubleArray(const double* data, int32_t count) {
  return writeArray(out_, kTagDoubleArray, data, count);
}
bool ZvPacker::packFloatArray(const float* data, int32_t count) {
  return writeArray(out_, kTagFloatArray, data, count);
}
bool ZvPacker::packInt64Array(const int64_t* data, int32_t count) {
  return writeArray(out_, kTagInt64Array, data, count);
}
bool ZvPacker::packInt32Array(const int32_t* data, int32_t count) {
  return writeArray(out_, kTagInt32Array, data, count);
}

bool ZvPacker::packBoolArray(const bool* data, int32_t count) {
  if (count < 0 || (data == nullptr && count != 0)) return false;
  BufferedWriter writer(*out_);
  writer.putTagged(kTagBoolArray, count);
  // Elements are looked at as bytes, never loaded as bool.
  writer.putBoolBytes(reinterpret_cast<const unsigned char*>(data), static_cast<size_t>(count));
  writer.flush();
  return true;
}

bool ZvPacker::packString(const char* text) {
  const size_t length = text == nullptr ? 0 : std::strlen(text);
  if (length > INT32_MAX) return false;
  writeHeader(*out_, kTagString, static_cast<int32_t>(length));
  if (length > 0) writeBytes(*out_, text, length);
  return true;
}

}  // namespace mrs
