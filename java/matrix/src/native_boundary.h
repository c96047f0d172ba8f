// The edge between the natives and the virtual machine: no C++ exception may
// unwind into it. A native's body is a function-try-block whose handler
// returns what the helpers here give.
#pragma once

#include <jni.h>

namespace mtr {

// For natives whose failures are results: called from inside a catch
// handler; a failed allocation is reported as every failed allocation of the
// library is. Returns failed.
template <typename Result>
Result failedNative(Result failed) noexcept;

// Reports the exception being handled as the virtual machine reports a
// failed allocation: a pending OutOfMemoryError, unless a Java exception is
// pending already. Called from inside a catch handler.
void throwFailedNative(JNIEnv* env) noexcept;

// Reports a failed allocation, or nothing for any other exception being
// handled. Called from inside a catch handler.
void reportHandledException() noexcept;

template <typename Result>
Result failedNative(Result failed) noexcept {
  reportHandledException();
  return failed;
}

}  // namespace mtr
