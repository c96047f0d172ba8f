#include "java_arrays.h"

namespace mtr {

std::unique_ptr<Vector<double>> copyDoubles(JNIEnv* env, jdoubleArray array, uint32_t n) {
  DoubleElements elements(env, array);
  if (elements.get() == nullptr) return nullptr;
  auto copy = std::make_unique<Vector<double>>(n, elements.get());
  return copy->valid() ? std::move(copy) : nullptr;
}

std::unique_ptr<Vector<uint32_t>> copyInts(JNIEnv* env, jintArray array, uint32_t n) {
  IntElements elements(env, array);
  if (elements.get() == nullptr) return nullptr;
  auto copy = std::make_unique<Vector<uint32_t>>(n, reinterpret_cast<const uint32_t*>(elements.get()));
  return copy->valid() ? std::move(copy) : nullptr;
}

void writeDoubles(JNIEnv* env, jdoubleArray array, const Vector<double>& values) {
  env->SetDoubleArrayRegion(array, 0, static_cast<jsize>(values.size()), values.data());
}

}  // namespace mtr
