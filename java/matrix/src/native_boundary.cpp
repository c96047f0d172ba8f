#include "native_boundary.h"

#include <new>

#include "vector.h"

namespace mtr {

void reportHandledException() noexcept {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    reportAllocationFailure();
  } catch (...) {
  }
}

void throwFailedNative(JNIEnv* env) noexcept {
  reportHandledException();
  if (env->ExceptionCheck()) return;
  const jclass error = env->FindClass("java/lang/OutOfMemoryError");
  // Without the class the virtual machine has left its own error pending.
  if (error != nullptr) env->ThrowNew(error, "zvJVMatrix: out of memory");
}

}  // namespace mtr
