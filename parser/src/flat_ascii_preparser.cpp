#include "flat_ascii_preparser.h"

#include <istream>
#include <memory>
#include <ostream>

#include "boundary.h"
#include "flat_ascii_reader.h"
#include "flat_ascii_writer.h"
#include "names.h"
#include "preparser_factories.h"
#include "stream_bytes.h"

namespace zv_parser {

FlatAsciiPreParser::FlatAsciiPreParser(const char* loggerName) : loggerName_(copyText(loggerName)) {}

// Nothing may throw out of a pre-parser: a failed stream is already the
// reader's and the writer's failed result, and whatever else is thrown (a
// failed allocation) becomes the same.

ICommand* FlatAsciiPreParser::load(std::istream& in) {
  return failsQuietly(
      [&] {
        FlatAsciiReader reader(in, loggerName_.get());
        return reader.readCommand();
      },
      nullptr);
}

bool FlatAsciiPreParser::save(std::ostream& out, const ICommand* command) {
  try {
    FlatAsciiWriter writer(out);
    return writer.write(*command);
  } catch (...) {
    mrs::setStateQuietly(out, std::ios::badbit);
    return false;
  }
}

bool FlatAsciiPreParser::loadAll(std::istream& in, ICommand* container) {
  if (container == nullptr) return false;
  return failsQuietly([&] { return readAll(in, *container); }, false);
}

bool FlatAsciiPreParser::readAll(std::istream& in, ICommand& container) {
  // One reader, so that line numbers run through the whole stream.
  FlatAsciiReader reader(in, loggerName_.get());
  for (;;) {
    std::unique_ptr<ICommand> command(reader.readCommand());
    if (command == nullptr) return reader.ended() && !reader.aborted() && !reader.failed();
    if (container.addCommand(command.get())) command.release();
    if (!in.good()) return !reader.failed();
  }
}

namespace {

class FlatAsciiPreParserFactory final : public virtual IPreParserFactory {
 public:
  const char* getKind() const override { return "flatAscii"; }
  IPreParser* create(const char* loggerName) override { return new FlatAsciiPreParser(loggerName); }
};

}  // namespace

IPreParserFactory* newFlatAsciiPreParserFactory() { return new FlatAsciiPreParserFactory; }

}  // namespace zv_parser

extern "C" void printCommand(std::ostream* out, const ICommand* command) {
  zv_parser::FlatAsciiPreParser(nullptr).save(*out, command);
}
