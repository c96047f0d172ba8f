// The factory of the "flatBinary" kind.
#include "flat_binary_preparser.h"
#include "preparser_factories.h"

namespace zv_parser {
namespace {

class FlatBinaryPreParserFactory final : public virtual IPreParserFactory {
 public:
  const char* getKind() const override { return "flatBinary"; }
  // The binary form reports nothing, so it takes no logger.
  IPreParser* create(const char*) override { return new FlatBinaryPreParser; }
};

}  // namespace

IPreParserFactory* newFlatBinaryPreParserFactory() { return new FlatBinaryPreParserFactory; }

}  // namespace zv_parser
