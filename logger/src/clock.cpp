#include "clock.h"

#include <chrono>

namespace zv {
namespace {
std::int64_t g_loadMillis = 0;
}

std::int64_t monotonicMillis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void markLoad() { g_loadMillis = monotonicMillis(); }
std::int64_t loadMillis() { return g_loadMillis; }
int beginClock() { return static_cast<int>(static_cast<std::uint32_t>(g_loadMillis)); }

}  // namespace zv
