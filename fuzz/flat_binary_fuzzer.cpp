// Flat-binary command files: loadAll over any bytes.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>

#include <zvParser/zvParser.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static IPreParser* const parser = newPreParser("flatBinary", nullptr);
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  std::unique_ptr<ICommand> container(newCommand(nullptr, nullptr));
  parser->loadAll(in, container.get());
  return 0;
}
