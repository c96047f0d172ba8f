// Matrix.linSolve: A X = B for row-major a (n x n) and b (n x m) into x.
// a and b are never written; x only on success.
#include <jni.h>
#include <zvJavaPackage.h>

#include <algorithm>
#include <cstdint>

#include "java_arrays.h"
#include "lu.h"
#include "native_boundary.h"
#include "vector.h"

namespace {

using mtr::DoubleElements;
using mtr::Full;

bool holds(JNIEnv* env, jdoubleArray array, int64_t count) {
  return array != nullptr && env->GetArrayLength(array) >= count;
}

// Fills into with the first elements of array, whose buffer is released
// unchanged at once.
bool copyMatrix(JNIEnv* env, jdoubleArray array, Full<double>& into) {
  if (!into.valid()) return false;
  DoubleElements elements(env, array);
  if (elements.get() == nullptr) return false;
  std::copy(elements.get(), elements.get() + into.size(), into.data());
  return true;
}

}  // namespace

extern "C" JNIEXPORT jboolean JNICALL ZV_JNI_NAME(utils_matrix_Matrix_linSolve)(JNIEnv* env, jclass, jint n, jint m,
                                                                                jdoubleArray x, jdoubleArray a,
                                                                                jdoubleArray b) try {
  if (n < 1 || m < 0) return JNI_FALSE;
  const auto rows = static_cast<uint32_t>(n);
  const auto cols = static_cast<uint32_t>(m);
  // Arrays this long have Java's 32-bit lengths, so the products fit the
  // matrices' sizes; nothing is allocated before that is known.
  const int64_t squares = int64_t{n} * n;
  const int64_t elements = int64_t{n} * m;
  if (!holds(env, a, squares) || !holds(env, x, elements) || !holds(env, b, elements)) return JNI_FALSE;

  Full<double> matrixA(rows, rows);
  if (!copyMatrix(env, a, matrixA)) return JNI_FALSE;
  Full<double> matrixX(rows, cols);
  if (!copyMatrix(env, x, matrixX)) return JNI_FALSE;
  Full<double> matrixB(rows, cols);
  if (!copyMatrix(env, b, matrixB)) return JNI_FALSE;
  if (!mtr::luSolve(matrixX, matrixA, matrixB)) return JNI_FALSE;
  mtr::writeDoubles(env, x, matrixX);
  return JNI_TRUE;
} catch (...) {
  return mtr::failedNative<jboolean>(JNI_FALSE);
}
