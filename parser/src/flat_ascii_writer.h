// Writes commands in the flat-ascii form.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <string>

#include <zvParser/command.h>

#include "number_format.h"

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
  void indent(size_t depth) { text_.append(depth, '\t'); }
  // Hands what has gathered to the stream once it is large enough.
  void drain(bool always);

  std::ostream& out_;
  NumberFormat numbers_;
  std::string text_;
};

}  // namespace zv_parser
