#include "keyed_hash.h"

#include <chrono>
#include <cstdint>
#include <random>

namespace zv_parser {
namespace {

HashKey drawKey() {
  try {
    std::random_device source;
    const auto draw = [&source] { return static_cast<uint64_t>(source()) << 32 | source(); };
    const uint64_t k0 = draw();
    return HashKey{k0, draw()};
  } catch (...) {
    // No random source: the clock and where this process's code and stack
    // were placed are the best secret left.
    static const int placed = 0;
    const int onStack = 0;
    const auto now = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    SipHash<2, 4> mix(HashKey{now, reinterpret_cast<uintptr_t>(&placed)});
    mix.addWord(reinterpret_cast<uintptr_t>(&onStack));
    const uint64_t k0 = mix.finish(0, 8);
    mix.addWord(k0);
    return HashKey{k0, mix.finish(0, 16)};
  }
}

}  // namespace

const HashKey& processHashKey() {
  static const HashKey key = drawKey();
  return key;
}

}  // namespace zv_parser
