// Flat-binary command files: loadAll over any bytes, the same however the
// stream hands them out.
#include <cstddef>
#include <cstdint>
#include <istream>
#include <memory>
#include <string>

#include <zvParser/zvParser.h>

#include "read_every_way.h"
#include "tree_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static IPreParser* const parser = newPreParser("flatBinary", nullptr);
  zvfuzz::readEveryWay(std::string(reinterpret_cast<const char*>(data), size), [](std::istream& in) {
    std::unique_ptr<ICommand> container(newCommand(nullptr, nullptr));
    const bool any = parser->loadAll(in, container.get());
    return (any ? "read " : "none ") + treeText(container.get());
  });
  return 0;
}
