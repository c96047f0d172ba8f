#include "flat_ascii_preparser.h"

#include <istream>

#include "flat_ascii_reader.h"
#include "flat_ascii_writer.h"
#include "names.h"
#include "preparser_factories.h"

namespace zv_parser {

FlatAsciiPreParser::FlatAsciiPreParser(const char* loggerName) : loggerName_(copyText(loggerName)) {}

ICommand* FlatAsciiPreParser::load(std::istream& in) {
  FlatAsciiReader reader(in, loggerName_.get());
  return reader.readCommand();
}

bool FlatAsciiPreParser::save(std::ostream& out, const ICommand* command) {
  FlatAsciiWriter writer(out);
  return writer.write(*command);
}

bool FlatAsciiPreParser::loadAll(std::istream& in, ICommand* container) {
  // One reader, so that line numbers run through the whole stream.
  FlatAsciiReader reader(in, loggerName_.get());
  for (;;) {
    ICommand* command = reader.readCommand();
    if (command == nullptr) return reader.ended() && !reader.aborted();
    if (!container->addCommand(command)) delete command;
    if (!in.good()) return true;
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
