// Environment files: any text gives an environment (or null), never a fault.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>

#include <zvParser/environment.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The file lives in memory; its path is reopened by the reader.
  static const int fd = memfd_create("zv-environment", 0);
  static const std::string path = "/proc/self/fd/" + std::to_string(fd);
  if (fd < 0 || ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) return 0;
  std::unique_ptr<sys::IEnvironment> environment(newEnvironmentFromFile(path.c_str()));
  if (environment) {
    std::ostringstream listing;
    environment->print(listing);
  }
  return 0;
}
