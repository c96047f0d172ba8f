#include "flat_binary_preparser.h"

#include <zvParser/packer.h>
#include <zvParser/packing.h>

#include <memory>

#include "boundary.h"

ICommand* FlatBinaryPreParser::load(std::istream& in) { return unpackCommand(&in); }

bool FlatBinaryPreParser::save(std::ostream& out, const ICommand* command) { return packCommand(&out, command); }

bool FlatBinaryPreParser::loadAll(std::istream& in, ICommand* container) {
  if (container == nullptr) return false;
  return zv_parser::failsQuietly(
      [&] {
        mrs::ZvCmdUnpacker unpacker(&in);
        bool any = false;
        for (;;) {
          ICommand* read = nullptr;
          // A failed allocation fails the load; it is not the end of the
          // commands.
          if (!unpacker.unpackOrThrow(read)) return any;
          std::unique_ptr<ICommand> command(read);
          if (container->addCommand(command.get())) command.release();
          any = true;
        }
      },
      false);
}
