// The exported command constructor.
#include "boundary.h"
#include "command.h"

extern "C" ICommand* newCommand(const char* subkind, const char* value) {
  return zv_parser::failsQuietly([&]() -> ICommand* { return new zv_parser::Command(subkind, value); }, nullptr);
}
