// Reads arbitrary bytes as flat-ascii commands, then writes what was read.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>

#include <zvParser/preparser.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static IPreParser* const parser = newPreParser("flatAscii", nullptr);
  const std::string text(reinterpret_cast<const char*>(data), size);

  std::unique_ptr<ICommand> container(newCommand("container", nullptr));
  std::istringstream all(text);
  parser->loadAll(all, container.get());
  std::ostringstream out;
  for (size_t i = 0; i < container->getCommandCount(); ++i) parser->save(out, container->getCommand(i));

  std::istringstream one(text);
  std::unique_ptr<ICommand> first(parser->load(one));
  return 0;
}
