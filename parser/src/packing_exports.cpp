#include <zvParser/packer.h>
#include <zvParser/packing.h>

#include "boundary.h"

using zv_parser::failsQuietly;

bool packCommand(std::ostream* out, const ICommand* command) {
  return failsQuietly(
      [&] {
        mrs::ZvCmdPacker packer(out);
        return packer.pack(command);
      },
      false);
}

ICommand* unpackCommand(std::istream* in) {
  return failsQuietly(
      [&]() -> ICommand* {
        ICommand* command = nullptr;
        mrs::ZvCmdUnpacker unpacker(in);
        return unpacker.unpack(command) ? command : nullptr;
      },
      nullptr);
}

bool packProperty(std::ostream* out, const IProperty* property) {
  return failsQuietly(
      [&] {
        mrs::ZvCmdPacker packer(out);
        return packer.pack(property);
      },
      false);
}

IProperty* unpackProperty(std::istream* in) {
  return failsQuietly(
      [&]() -> IProperty* {
        IProperty* property = nullptr;
        mrs::ZvCmdUnpacker unpacker(in);
        return unpacker.unpack(property) ? property : nullptr;
      },
      nullptr);
}
