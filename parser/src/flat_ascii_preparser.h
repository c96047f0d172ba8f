// The flat-ascii pre-parser: the human-readable text form of commands.
#pragma once

#include <memory>

#include <zvParser/preparser.h>

namespace zv_parser {

class FlatAsciiPreParser final : public virtual IPreParser {
 public:
  // `loggerName` (null: the root logger) receives the reader's diagnostics.
  explicit FlatAsciiPreParser(const char* loggerName);

  ICommand* load(std::istream& in) override;
  // False when the command nests too deeply to be read back (nothing is
  // written then) or when the stream failed.
  bool save(std::ostream& out, const ICommand* command) override;
  bool loadAll(std::istream& in, ICommand* container) override;

  // loadAll, except that a failed allocation is thrown (std::bad_alloc)
  // rather than taken for the end of the text. Each command is in the
  // container whole or not at all.
  bool readAll(std::istream& in, ICommand& container);

 private:
  const std::unique_ptr<char[]> loggerName_;
};

}  // namespace zv_parser
