// The native of the Java class Delaunay: triangulates two coordinate arrays
// and reports the outcome through the object's setStatus(int).
#include <jni.h>
#include <zvJavaPackage.h>

#include <cstdint>
#include <memory>

#include "java_arrays.h"
#include "rndgen.h"
#include "triangulator.h"

namespace {

// A null array holds no points.
jsize lengthOf(JNIEnv* env, jdoubleArray array) { return array == nullptr ? 0 : env->GetArrayLength(array); }

}  // namespace

extern "C" {

JNIEXPORT jintArray JNICALL ZV_JNI_NAME(utils_matrix_Delaunay_triangulate)(JNIEnv* env, jobject self, jdoubleArray x,
                                                                           jdoubleArray y) {
  const jclass delaunay = env->FindClass(ZV_JAVA_CLASS("utils/matrix/Delaunay"));
  if (delaunay == nullptr) return nullptr;
  const jmethodID set_status = env->GetMethodID(delaunay, "setStatus", "(I)V");
  if (set_status == nullptr) return nullptr;

  const jsize n = lengthOf(env, x);
  if (lengthOf(env, y) != n) {
    env->CallVoidMethod(self, set_status, static_cast<jint>(NO_POINTS));
    return env->NewIntArray(0);
  }

  std::unique_ptr<Triangulator> triangulator;
  if (n == 0) {
    triangulator = std::make_unique<Triangulator>(0, nullptr, nullptr, mtr::uniform);
  } else {
    // The input stage copies the values; both buffers go back unchanged.
    const mtr::DoubleElements xs(env, x);
    const mtr::DoubleElements ys(env, y);
    triangulator = std::make_unique<Triangulator>(n, xs.get(), ys.get(), mtr::uniform);
  }
  const TriangulationStatus status = triangulator->run();
  env->CallVoidMethod(self, set_status, static_cast<jint>(status));

  const std::unique_ptr<int32_t[]> rows(triangulator->triangles());
  const jsize length = 3 * triangulator->rowCount();
  const jintArray result = env->NewIntArray(length);
  if (result != nullptr && length > 0) env->SetIntArrayRegion(result, 0, length, rows.get());
  return result;
}

}  // extern "C"
