#include <zvParser/packer.h>
#include <zvParser/packing.h>

bool packCommand(std::ostream* out, const ICommand* command) {
  mrs::ZvCmdPacker packer(out);
  return packer.pack(command);
}

ICommand* unpackCommand(std::istream* in) {
  ICommand* command = nullptr;
  mrs::ZvCmdUnpacker unpacker(in);
  return unpacker.unpack(command) ? command : nullptr;
}

bool packProperty(std::ostream* out, const IProperty* property) {
  mrs::ZvCmdPacker packer(out);
  return packer.pack(property);
}

IProperty* unpackProperty(std::istream* in) {
  IProperty* property = nullptr;
  mrs::ZvCmdUnpacker unpacker(in);
  return unpacker.unpack(property) ? property : nullptr;
}
