// Exported functions and Java natives are boundaries no C++ exception may
// cross: a failed allocation or a stream that threw becomes the failed result.
#pragma once

namespace zv_jvparser {

template <typename Result, typename Body>
Result guarded(Result failed, Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return failed;
  }
}

}  // namespace zv_jvparser
