// The get and put areas of a caller's stream buffer, reached from outside it
// so that text is scanned and copied in place rather than through a call per
// byte. The areas are protected members of std::streambuf; a class derived
// from it may name them through pointers to its own members, which are then
// applied to any buffer.
//
// Whoever reads or writes an area directly must move the buffer's position
// past what it took (consume, produce) before calling the buffer again.
#pragma once

#include <climits>
#include <cstddef>
#include <streambuf>

namespace zv_parser {

class StreamAreas : private std::streambuf {
 public:
  // The bytes the buffer holds ready for reading: [getNext, getEnd).
  static const char* getNext(std::streambuf& buffer) { return (buffer.*&StreamAreas::gptr)(); }
  static const char* getEnd(std::streambuf& buffer) { return (buffer.*&StreamAreas::egptr)(); }
  static void consume(std::streambuf& buffer, size_t count) { advance(buffer, &StreamAreas::gbump, count); }

  // The room the buffer has ready for writing: [putNext, putEnd).
  static char* putNext(std::streambuf& buffer) { return (buffer.*&StreamAreas::pptr)(); }
  static char* putEnd(std::streambuf& buffer) { return (buffer.*&StreamAreas::epptr)(); }
  static void produce(std::streambuf& buffer, size_t count) { advance(buffer, &StreamAreas::pbump, count); }

 private:
  // The buffer's bump takes an int; an area may be larger.
  static void advance(std::streambuf& buffer, void (std::streambuf::*bump)(int), size_t count) {
    while (count > static_cast<size_t>(INT_MAX)) {
      (buffer.*bump)(INT_MAX);
      count -= static_cast<size_t>(INT_MAX);
    }
    if (count != 0) (buffer.*bump)(static_cast<int>(count));
  }
};

}  // namespace zv_parser
