// Exported functions end where the library does: whatever fails inside them
// (memory running out, most of all) becomes their failed result, never an
// exception in the caller's frame.
#pragma once

#include <type_traits>

namespace zv {

template <typename Body>
std::invoke_result_t<Body&> failsQuietly(Body&& body, std::invoke_result_t<Body&> failed) noexcept {
  try {
    return body();
  } catch (...) {
    return failed;
  }
}

}  // namespace zv
