// The registry of this library and newPreParser.
#include "boundary.h"
#include "diagnostics.h"
#include "preparser_factories.h"
#include "preparser_registry.h"

namespace zv_parser {
namespace {

class LoadedRegistry final : public PreParserRegistry {
 public:
  LoadedRegistry() {
    registerFactory(newFlatAsciiPreParserFactory());
    registerFactory(newFlatBinaryPreParserFactory());
  }
};

// Filled while the library loads, before any call can reach it; its
// destructor runs when the library is unloaded.
[[maybe_unused]] const PreParserRegistry& filledAtLoad = preParserRegistry();

}  // namespace

const PreParserRegistry& preParserRegistry() {
  static const LoadedRegistry registry;
  return registry;
}

}  // namespace zv_parser

extern "C" IPreParser* newPreParser(const char* kind, const char* loggerName) {
  return zv_parser::failsQuietly(
      [&]() -> IPreParser* {
        if (IPreParserFactory* factory = zv_parser::preParserRegistry().findFactory(kind)) {
          return factory->create(loggerName);
        }
        zv_parser::sendDiagnostic(loggerName, ERROR,
                                  "Unable to initialise command preparser of kinf '%s'; kind is unknown.",
                                  kind != nullptr ? kind : "(null)");
        return nullptr;
      },
      nullptr);
}
