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

// Takes one byte and tells whether it is `tag`; the byte stays consumed.
inline bool takeTag(std::istream& in, unsigned char tag) {
  unsigned char byte;
  return readExact(in, &byte, 1) && byte == tag;
}

}  // namespace mrs
