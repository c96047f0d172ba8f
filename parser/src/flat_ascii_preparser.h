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

 private:
  const std::unique_ptr<char[]> loggerName_;
};

}  // namespace zv_parser
