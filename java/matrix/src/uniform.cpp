// The library-wide generator: built by the library's static initialisation,
// destroyed at unload, drawn from under a lock so that concurrent callers
// each get a consistent pair of draws.
#include <mutex>

#include "rndgen.h"

namespace {

std::mutex generatorLock;
RndGen generator;

}  // namespace

namespace mtr {

double uniform() {
  uint32_t first;
  uint32_t second;
  {
    std::lock_guard<std::mutex> hold(generatorLock);
    first = generator.nextU32();
    second = generator.nextU32();
  }
  return doubleFromDraws(first, second);
}

}  // namespace mtr
