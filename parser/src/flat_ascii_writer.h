// Writes commands in the flat-ascii form.
//
// The text goes straight into the stream buffer's put area, a piece at a
// time, and through the buffer's own sputn only when the area is full; the
// buffer's position is moved past it before the buffer is called again. A
// buffer that fails (throws, or takes less than it is given) leaves the
// stream bad and nothing more is written.
#pragma once

#include <cstddef>
#include <cstring>
#include <ostream>
#include <streambuf>
#include <string_view>

#include <zvParser/command.h>

#include "number_format.h"
#include "stream_areas.h"

namespace zv_parser {

class FlatAsciiWriter {
 public:
  // Numbers follow the formatting state of `out`, which is left unchanged.
  explicit FlatAsciiWriter(std::ostream& out);

  FlatAsciiWriter(const FlatAsciiWriter&) = delete;
  FlatAsciiWriter& operator=(const FlatAsciiWriter&) = delete;

  // Writes `command` at depth 0 and flushes the stream. False, with nothing
  // written, when the tree nests deeper than the reader accepts, and false
  // when the stream failed.
  bool write(const ICommand& command);

 private:
  void writeCommand(const ICommand& command, size_t depth);
  void writeProperties(const ICommand& command, size_t depth);
  void writeProperty(const IProperty& property);
  void indent(size_t depth);

  void put(std::string_view text) {
    if (text.size() <= static_cast<size_t>(end_ - next_) && !text.empty()) {
      std::memcpy(next_, text.data(), text.size());
      next_ += text.size();
    } else {
      putThroughBuffer(text);
    }
  }
  void put(char c) {
    if (next_ != end_) {
      *next_++ = c;
    } else {
      putThroughBuffer(std::string_view(&c, 1));
    }
  }
  // When the put area has no room: the buffer's own sputn.
  void putThroughBuffer(std::string_view text);
  // Moves the buffer's position past what was written into its put area.
  void settle();
  void fail();

  std::ostream& out_;
  std::streambuf* buf_;
  NumberFormat numbers_;
  // The room of the put area not yet written; empty once the stream failed.
  char* next_ = nullptr;
  char* end_ = nullptr;
  bool failed_ = false;
};

}  // namespace zv_parser
