// The clock that stamps events with the seconds since library load.
#pragma once

#include <cstdint>

namespace zv {

// Milliseconds of the monotonic clock; only differences mean anything.
std::int64_t monotonicMillis();

// Takes the load reading. It lives in a plain global so that events made
// while the library shuts down still read a live value.
void markLoad();
std::int64_t loadMillis();
// The load reading as the library reports it: the monotonic milliseconds do
// not fit an int, and their low 32 bits stay the same for the library's life.
int beginClock();

}  // namespace zv
