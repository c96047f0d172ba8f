// Command records from a file or another process: any bytes must give a
// command or null, never a fault, a leak or an allocation the input does not
// back.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>

#include <zvParser/packing.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  std::unique_ptr<ICommand> command(unpackCommand(&in));
  if (command) {
    // What was read must write back without a fault.
    std::ostringstream out;
    packCommand(&out, command.get());
  }
  return 0;
}
