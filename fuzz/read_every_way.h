// Reader targets read each input through a string stream and then through
// buffers that hand the same bytes out the other ways a stream can: single
// bytes, pieces of seven, one byte per call without a get area, and while
// claiming 2^40 bytes ready (in_avail). Every way must make the same result
// and stop at the same byte, so the refill and sizing paths are fuzzed too.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <ios>
#include <istream>
#include <sstream>
#include <string>

#include "input_buffers.h"

namespace zvfuzz {

// `read` takes the stream and gives a text of what it made of it.
template <class Read>
void readEveryWay(const std::string& data, Read read) {
  std::istringstream in(data);
  const std::string expected = read(in);
  const auto stopped = static_cast<size_t>(in.rdbuf()->pubseekoff(0, std::ios::cur, std::ios::in));

  using zvtest::InputBuf;
  struct Way {
    const char* what;
    size_t piece;  // 0: no get area
    std::streamsize claim;
  };
  static constexpr Way kWays[] = {
      {"single bytes", 1, 0},
      {"pieces of seven", 7, 0},
      {"no get area", 0, 0},
      {"no get area, claiming 2^40 bytes", 0, InputBuf::kOverReported},
      {"pieces of seven, claiming 2^40 bytes", 7, InputBuf::kOverReported},
  };
  for (const Way& way : kWays) {
    InputBuf buffer(data, way.piece, way.claim);
    std::istream slow(&buffer);
    const std::string made = read(slow);
    if (made != expected || buffer.consumed() != stopped) {
      std::fprintf(stderr, "read through %s: made %s, stopped at %zu; through a string stream: made %s, stopped at %zu\n",
                   way.what, made.c_str(), buffer.consumed(), expected.c_str(), stopped);
      std::abort();
    }
  }
}

}  // namespace zvfuzz
