// Reads arbitrary bytes as flat-ascii commands, then writes what was read;
// the same however the stream hands the bytes out.
#include <cstddef>
#include <cstdint>
#include <istream>
#include <memory>
#include <sstream>
#include <string>

#include <zvParser/preparser.h>

#include "read_every_way.h"
#include "tree_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static IPreParser* const parser = newPreParser("flatAscii", nullptr);
  const std::string text(reinterpret_cast<const char*>(data), size);

  zvfuzz::readEveryWay(text, [](std::istream& in) {
    std::unique_ptr<ICommand> container(newCommand("container", nullptr));
    const bool result = parser->loadAll(in, container.get());
    std::ostringstream out;
    for (size_t i = 0; i < container->getCommandCount(); ++i) parser->save(out, container->getCommand(i));
    return (result ? "true " : "false ") + treeText(container.get());
  });
  zvfuzz::readEveryWay(text, [](std::istream& in) {
    std::unique_ptr<ICommand> first(parser->load(in));
    return treeText(first.get());
  });
  return 0;
}
