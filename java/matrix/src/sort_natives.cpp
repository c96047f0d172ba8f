// Natives of the sorting family of the Java class Matrix. Each works on
// private copies of its arrays; an array it cannot read or copy (null, or a
// failed allocation) fails it with false before anything is written.
#include <jni.h>
#include <zvJavaPackage.h>

#include <cstdint>
#include <memory>

#include "java_arrays.h"
#include "native_boundary.h"
#include "sort.h"
#include "vector.h"

namespace {

using mtr::copyDoubles;
using mtr::copyInts;
using mtr::IntElements;
using mtr::Vector;
using mtr::writeDoubles;

// The common length of an array pair, or -1 when either is null or they differ.
jsize pairLength(JNIEnv* env, jarray a, jarray b) {
  if (a == nullptr || b == nullptr) return -1;
  const jsize n = env->GetArrayLength(a);
  return env->GetArrayLength(b) == n ? n : -1;
}

// Copies of a double array and an int array of the same length.
struct PairCopies {
  jsize n = -1;
  std::unique_ptr<Vector<double>> values;
  std::unique_ptr<Vector<uint32_t>> ints;

  // False when the pair is refused or cannot be copied; an empty pair is
  // ready with n = 0 and no copies.
  bool take(JNIEnv* env, jdoubleArray a, jintArray b) {
    n = pairLength(env, a, b);
    if (n <= 0) return n == 0;
    values = copyDoubles(env, a, n);
    ints = copyInts(env, b, n);
    return values && ints;
  }
};

}  // namespace

extern "C" {

JNIEXPORT jboolean JNICALL ZV_JNI_NAME(utils_matrix_Matrix_order)(JNIEnv* env, jclass, jdoubleArray a, jintArray idx) try {
  PairCopies copies;
  if (!copies.take(env, a, idx)) return JNI_FALSE;
  const jsize n = copies.n;
  if (n == 0) return JNI_TRUE;
  Vector<double> gathered(n);
  if (!gathered.valid()) return JNI_FALSE;
  for (jsize i = 0; i < n; ++i) {
    const uint32_t from = (*copies.ints)[i];
    if (from >= static_cast<uint32_t>(n)) return JNI_FALSE;
    gathered[i] = (*copies.values)[from];
  }
  writeDoubles(env, a, gathered);
  return JNI_TRUE;
} catch (...) {
  return mtr::failedNative<jboolean>(JNI_FALSE);
}

JNIEXPORT jboolean JNICALL ZV_JNI_NAME(utils_matrix_Matrix_permute)(JNIEnv* env, jclass, jdoubleArray a, jintArray key) try {
  PairCopies copies;
  if (!copies.take(env, a, key)) return JNI_FALSE;
  if (copies.n == 0) return JNI_TRUE;
  mtr::quickSortByKey(*copies.values, *copies.ints, 0, copies.n - 1);
  writeDoubles(env, a, *copies.values);
  return JNI_TRUE;
} catch (...) {
  return mtr::failedNative<jboolean>(JNI_FALSE);
}

JNIEXPORT jboolean JNICALL ZV_JNI_NAME(utils_matrix_Matrix_isort)(JNIEnv* env, jclass, jdoubleArray a, jintArray idx) try {
  const jsize n = pairLength(env, a, idx);
  if (n < 0) return JNI_FALSE;
  if (n == 0) return JNI_TRUE;
  const auto values = copyDoubles(env, a, n);
  Vector<uint32_t> positions(n);
  if (!values || !positions.valid()) return JNI_FALSE;
  for (jsize i = 0; i < n; ++i) positions[i] = static_cast<uint32_t>(i);
  mtr::quickSort(*values, 0, n - 1, &positions);

  IntElements out(env, idx);
  if (out.get() == nullptr) return JNI_FALSE;
  writeDoubles(env, a, *values);
  for (jsize i = 0; i < n; ++i) out.get()[i] = static_cast<jint>(positions[i]);
  out.commit();
  return JNI_TRUE;
} catch (...) {
  return mtr::failedNative<jboolean>(JNI_FALSE);
}

JNIEXPORT jboolean JNICALL ZV_JNI_NAME(utils_matrix_Matrix_sort)(JNIEnv* env, jclass, jdoubleArray a) try {
  if (a == nullptr) return JNI_FALSE;
  const jsize n = env->GetArrayLength(a);
  if (n == 0) return JNI_TRUE;
  const auto values = copyDoubles(env, a, n);
  if (!values) return JNI_FALSE;
  mtr::quickSort(*values, 0, n - 1);
  writeDoubles(env, a, *values);
  return JNI_TRUE;
} catch (...) {
  return mtr::failedNative<jboolean>(JNI_FALSE);
}

}  // extern "C"
