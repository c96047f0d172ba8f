// Unformatted byte transfer on a caller's stream for the binary forms.
//
// The bytes go straight through the stream's buffer, with the state rules of
// the stream's own unformatted functions: nothing moves on a stream that is
// not good, a short read sets eofbit and failbit, a short write badbit.
// Nothing here lets an exception out, also on a stream whose exception mask
// is set.
#pragma once

#include <cstddef>
#include <istream>
#include <ostream>
#include <streambuf>

#include "stream_areas.h"

namespace mrs {

inline void setStateQuietly(std::ios& stream, std::ios::iostate bits) {
  try {
    stream.setstate(bits);
  } catch (...) {
  }
}

inline void writeBytes(std::ostream& out, const void* data, size_t size) {
  std::streambuf* buffer = out.rdbuf();
  if (!out.good() || buffer == nullptr) {
    setStateQuietly(out, std::ios::failbit);
    return;
  }
  std::streamsize written = 0;
  try {
    written = buffer->sputn(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  } catch (...) {
  }
  if (static_cast<size_t>(written) != size) setStateQuietly(out, std::ios::badbit);
}

// Exactly `size` bytes, or false.
inline bool readExact(std::istream& in, void* data, size_t size) {
  std::streambuf* buffer = in.rdbuf();
  if (!in.good() || buffer == nullptr) {
    setStateQuietly(in, std::ios::failbit);
    return false;
  }
  std::streamsize read = 0;
  try {
    read = buffer->sgetn(static_cast<char*>(data), static_cast<std::streamsize>(size));
  } catch (...) {
    setStateQuietly(in, std::ios::badbit);
    return false;
  }
  if (static_cast<size_t>(read) == size) return true;
  setStateQuietly(in, std::ios::eofbit | std::ios::failbit);
  return false;
}

// Reads of at most this many bytes go through readSmall.
constexpr size_t kSmallRead = 16;

// Exactly `size` bytes, or false, taken one at a time through the buffer's
// inline path: for the few bytes of a tag, count or scalar this costs less
// than a virtual bulk read.
inline bool readSmall(std::istream& in, void* data, size_t size) {
  std::streambuf* buffer = in.rdbuf();
  if (!in.good() || buffer == nullptr) {
    setStateQuietly(in, std::ios::failbit);
    return false;
  }
  auto* bytes = static_cast<char*>(data);
  try {
    for (size_t i = 0; i < size; ++i) {
      const std::streambuf::int_type c = buffer->sbumpc();
      if (std::streambuf::traits_type::eq_int_type(c, std::streambuf::traits_type::eof())) {
        setStateQuietly(in, std::ios::eofbit | std::ios::failbit);
        return false;
      }
      bytes[i] = std::streambuf::traits_type::to_char_type(c);
    }
  } catch (...) {
    setStateQuietly(in, std::ios::badbit);
    return false;
  }
  return true;
}

// Takes one byte and tells whether it is `tag`; the byte stays consumed.
inline bool takeTag(std::istream& in, unsigned char tag) {
  char byte;
  return readSmall(in, &byte, 1) && static_cast<unsigned char>(byte) == tag;
}

// How many bytes a reader may allocate for before they arrive: those the
// stream's buffer already holds in memory, and a fixed chunk beyond. What a
// buffer only claims to have coming (in_avail of an empty get area, the rest
// of a file) sizes nothing, so a buffer that over-reports cannot make a small
// input allocate much; storage for more grows with the bytes that arrive.
constexpr size_t kReadAheadChunk = 64 * 1024;

inline size_t readAhead(std::istream& in) {
  std::streambuf* buffer = in.rdbuf();
  if (buffer == nullptr) return kReadAheadChunk;
  const char* next = zv_parser::StreamAreas::getNext(*buffer);
  const char* end = zv_parser::StreamAreas::getEnd(*buffer);
  return kReadAheadChunk + (next < end ? static_cast<size_t>(end - next) : 0);
}

}  // namespace mrs
