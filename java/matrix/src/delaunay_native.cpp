// The native of the Java class Delaunay: triangulates two coordinate arrays
// and reports the outcome through the object's setStatus(int).
//
// Every call into the virtual machine that can raise a Java exception is
// checked; with one pending the native returns null at once and leaves it to
// the caller (setStatus may throw, an array may not be had). A failed native
// allocation leaves an OutOfMemoryError pending.
#include <jni.h>
#include <zvJavaPackage.h>

#include <cstdint>
#include <memory>

#include "java_arrays.h"
#include "native_boundary.h"
#include "rndgen.h"
#include "triangulator.h"

namespace {

// A null array holds no points.
jsize lengthOf(JNIEnv* env, jdoubleArray array) { return array == nullptr ? 0 : env->GetArrayLength(array); }

// Calls setStatus on the object; false when it left an exception pending.
bool reportStatus(JNIEnv* env, jobject self, jmethodID set_status, TriangulationStatus status) {
  env->CallVoidMethod(self, set_status, static_cast<jint>(status));
  return env->ExceptionCheck() == JNI_FALSE;
}

// The triangulator over both arrays, or null with a Java exception pending
// when the virtual machine could not give their elements.
std::unique_ptr<Triangulator> triangulatorFor(JNIEnv* env, jsize n, jdoubleArray x, jdoubleArray y) {
  if (n == 0) return std::make_unique<Triangulator>(0, nullptr, nullptr, mtr::uniform);
  // The input stage copies the values; both buffers go back unchanged.
  const mtr::DoubleElements xs(env, x);
  if (xs.get() == nullptr) return nullptr;
  const mtr::DoubleElements ys(env, y);
  if (ys.get() == nullptr) return nullptr;
  return std::make_unique<Triangulator>(n, xs.get(), ys.get(), mtr::uniform);
}

}  // namespace

extern "C" {

JNIEXPORT jintArray JNICALL ZV_JNI_NAME(utils_matrix_Delaunay_triangulate)(JNIEnv* env, jobject self, jdoubleArray x,
                                                                           jdoubleArray y) try {
  const jclass delaunay = env->FindClass(ZV_JAVA_CLASS("utils/matrix/Delaunay"));
  if (delaunay == nullptr) return nullptr;
  const jmethodID set_status = env->GetMethodID(delaunay, "setStatus", "(I)V");
  if (set_status == nullptr) return nullptr;

  const jsize n = lengthOf(env, x);
  if (lengthOf(env, y) != n) {
    if (!reportStatus(env, self, set_status, NO_POINTS)) return nullptr;
    return env->NewIntArray(0);
  }

  const std::unique_ptr<Triangulator> triangulator = triangulatorFor(env, n, x, y);
  if (triangulator == nullptr) return nullptr;
  const TriangulationStatus status = triangulator->run();
  if (!reportStatus(env, self, set_status, status)) return nullptr;

  const std::unique_ptr<int32_t[]> rows(triangulator->triangles());
  const jsize length = 3 * triangulator->rowCount();
  const jintArray result = env->NewIntArray(length);
  if (result == nullptr) return nullptr;
  if (length > 0) env->SetIntArrayRegion(result, 0, length, rows.get());
  return result;
} catch (...) {
  mtr::throwFailedNative(env);
  return nullptr;
}

}  // extern "C"
