// The exported command constructor.
#include "command.h"

extern "C" ICommand* newCommand(const char* subkind, const char* value) {
  return new zv_parser::Command(subkind, value);
}
