// Matrix.correlation: the coefficient of the named method, or positive
// infinity for arguments it refuses (nothing printed then).
#include <jni.h>
#include <zvJavaPackage.h>

#include <limits>

#include "correlation.h"
#include "java_arrays.h"
#include "native_boundary.h"

namespace {

// Letters A to Z fold to a to z; no other byte changes.
bool equalsIgnoringCase(const char* a, const char* b) {
  auto fold = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; };
  for (;; ++a, ++b) {
    if (fold(*a) != fold(*b)) return false;
    if (*a == '\0') return true;
  }
}

// The method's modified UTF-8 bytes, held for one scope.
class MethodName {
 public:
  MethodName(JNIEnv* env, jstring name) : env_(env), name_(name), bytes_(env->GetStringUTFChars(name, nullptr)) {}
  ~MethodName() {
    if (bytes_ != nullptr) env_->ReleaseStringUTFChars(name_, bytes_);
  }
  MethodName(const MethodName&) = delete;
  MethodName& operator=(const MethodName&) = delete;

  const char* get() const { return bytes_; }

 private:
  JNIEnv* env_;
  jstring name_;
  const char* bytes_;
};

}  // namespace

extern "C" JNIEXPORT jdouble JNICALL ZV_JNI_NAME(utils_matrix_Matrix_correlation)(JNIEnv* env, jclass,
                                                                                  jdoubleArray x, jdoubleArray y,
                                                                                  jstring method) try {
  const double refused = std::numeric_limits<double>::infinity();
  if (x == nullptr || y == nullptr || method == nullptr) return refused;
  const jsize n = env->GetArrayLength(x);
  if (n == 0 || env->GetArrayLength(y) != n) return refused;

  const auto vx = mtr::copyDoubles(env, x, n);
  const auto vy = mtr::copyDoubles(env, y, n);
  const MethodName name(env, method);
  if (!vx || !vy || name.get() == nullptr) return refused;

  if (equalsIgnoringCase(name.get(), "Pearson")) return mtr::corr::pearson(*vx, *vy);
  if (equalsIgnoringCase(name.get(), "Kendall")) return mtr::corr::kendall(*vx, *vy);
  if (equalsIgnoringCase(name.get(), "Spearman")) return mtr::corr::spearman(*vx, *vy);
  return refused;
} catch (...) {
  // Kendall and Spearman work on sorted copies: running out of memory for
  // them, or for the copies, fails the call.
  return mtr::failedNative(std::numeric_limits<double>::infinity());
}
