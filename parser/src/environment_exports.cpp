#include <fstream>
#include <memory>

#include <zvParser/environment.h>
#include <zvParser/preparser.h>

#include "environment.h"

sys::IEnvironment* newEnvironmentFromCmd(const ICommand* command) {
  auto environment = std::make_unique<zv_parser::ZvEnvironment>();
  if (command != nullptr) {
    for (size_t i = 0; i < command->getCommandCount(); ++i) environment->apply(command->getCommand(i));
  }
  return environment.release();
}

sys::IEnvironment* newEnvironmentFromFile(const char* path) {
  if (path == nullptr) return nullptr;
  try {
    std::ifstream in(path);
    if (!in.is_open()) return nullptr;
    std::unique_ptr<ICommand> container(newCommand(nullptr, nullptr));
    {
      // The flat-ascii kind is always registered; its diagnostics go to the
      // root logger. What was read before a problem in the text is kept.
      std::unique_ptr<IPreParser> reader(newPreParser("flatAscii", nullptr));
      if (reader) reader->loadAll(in, container.get());
    }
    // A file that could not be read (a directory, an I/O error) gives no
    // environment, rather than one missing what it could not read.
    if (in.bad()) return nullptr;
    return newEnvironmentFromCmd(container.get());
  } catch (...) {
    return nullptr;
  }
}
