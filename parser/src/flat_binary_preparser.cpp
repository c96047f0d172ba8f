#include "flat_binary_preparser.h"

#include <zvParser/packer.h>

ICommand* FlatBinaryPreParser::load(std::istream& in) {
  ICommand* command = nullptr;
  mrs::ZvCmdUnpacker unpacker(&in);
  return unpacker.unpack(command) ? command : nullptr;
}

bool FlatBinaryPreParser::save(std::ostream& out, const ICommand* command) {
  mrs::ZvCmdPacker packer(&out);
  return packer.pack(command);
}

bool FlatBinaryPreParser::loadAll(std::istream& in, ICommand* container) {
  if (container == nullptr) return false;
  mrs::ZvCmdUnpacker unpacker(&in);
  bool any = false;
  for (;;) {
    ICommand* command = nullptr;
    if (!unpacker.unpack(command)) return any;
    container->addCommand(command);
    any = true;
  }
}
