// Command records from a file or another process: any bytes must give a
// command or null, never a fault, a leak or an allocation the input does not
// back, and the same however the stream hands the bytes out.
#include <cstddef>
#include <cstdint>
#include <istream>
#include <memory>
#include <sstream>
#include <string>

#include <zvParser/packing.h>

#include "read_every_way.h"
#include "tree_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zvfuzz::readEveryWay(std::string(reinterpret_cast<const char*>(data), size), [](std::istream& in) {
    std::unique_ptr<ICommand> command(unpackCommand(&in));
    if (command) {
      // What was read must write back without a fault.
      std::ostringstream out;
      packCommand(&out, command.get());
    }
    return treeText(command.get());
  });
  return 0;
}
