#include <fstream>
#include <memory>

#include <zvParser/environment.h>

#include "boundary.h"
#include "environment.h"
#include "flat_ascii_preparser.h"

namespace {

// Every sub-command applied; a failed allocation is thrown, so that no
// environment is handed out without what it was given.
std::unique_ptr<zv_parser::ZvEnvironment> environmentOf(const ICommand* command) {
  auto environment = std::make_unique<zv_parser::ZvEnvironment>();
  if (command != nullptr) {
    for (size_t i = 0; i < command->getCommandCount(); ++i) environment->applyAll(command->getCommand(i));
  }
  return environment;
}

}  // namespace

sys::IEnvironment* newEnvironmentFromCmd(const ICommand* command) {
  return zv_parser::failsQuietly([&]() -> sys::IEnvironment* { return environmentOf(command).release(); },
                                 nullptr);
}

sys::IEnvironment* newEnvironmentFromFile(const char* path) {
  if (path == nullptr) return nullptr;
  return zv_parser::failsQuietly(
      [&]() -> sys::IEnvironment* {
        std::ifstream in(path);
        if (!in.is_open()) return nullptr;
        std::unique_ptr<ICommand> container(newCommand(nullptr, nullptr));
        if (container == nullptr) return nullptr;
        // The flat-ascii kind, whose diagnostics go to the root logger. What
        // was read before a problem in the text is kept; a failed allocation
        // is no such problem and gives no environment.
        zv_parser::FlatAsciiPreParser(nullptr).readAll(in, *container);
        // A file that could not be read (a directory, an I/O error) gives no
        // environment, rather than one missing what it could not read.
        if (in.bad()) return nullptr;
        return environmentOf(container.get()).release();
      },
      nullptr);
}
