#include <zvParser/packer.h>
#include <zvParser/packing.h>

#include "boundary.h"

namespace {

template <typename Item>
bool packOne(std::ostream* out, const Item* item) {
  return zv_parser::failsQuietly(
      [&] {
        mrs::ZvCmdPacker packer(out);
        return packer.pack(item);
      },
      false);
}

template <typename Item>
Item* unpackOne(std::istream* in) {
  return zv_parser::failsQuietly(
      [&]() -> Item* {
        Item* item = nullptr;
        mrs::ZvCmdUnpacker unpacker(in);
        return unpacker.unpack(item) ? item : nullptr;
      },
      nullptr);
}

}  // namespace

bool packCommand(std::ostream* out, const ICommand* command) { return packOne(out, command); }

ICommand* unpackCommand(std::istream* in) { return unpackOne<ICommand>(in); }

bool packProperty(std::ostream* out, const IProperty* property) { return packOne(out, property); }

IProperty* unpackProperty(std::istream* in) { return unpackOne<IProperty>(in); }
