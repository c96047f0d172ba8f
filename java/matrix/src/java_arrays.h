// Element buffers of Java arrays, held for one scope: released when the
// scope ends, without copying anything back unless commit() was called.
#pragma once

#include <jni.h>

namespace mtr {

template <typename Array, typename Element, Element* (JNIEnv::*Get)(Array, jboolean*),
          void (JNIEnv::*Release)(Array, Element*, jint)>
class ArrayElements {
 public:
  ArrayElements(JNIEnv* env, Array array) : env_(env), array_(array), elements_((env->*Get)(array, nullptr)) {}
  ~ArrayElements() {
    if (elements_ != nullptr) (env_->*Release)(array_, elements_, mode_);
  }

  ArrayElements(const ArrayElements&) = delete;
  ArrayElements& operator=(const ArrayElements&) = delete;

  // Null when the virtual machine could not give the buffer.
  Element* get() const { return elements_; }
  // The buffer's contents go back into the array at release.
  void commit() { mode_ = 0; }

 private:
  JNIEnv* env_;
  Array array_;
  Element* elements_;
  jint mode_ = JNI_ABORT;
};

using DoubleElements = ArrayElements<jdoubleArray, jdouble, &JNIEnv::GetDoubleArrayElements,
                                     &JNIEnv::ReleaseDoubleArrayElements>;
using IntElements =
    ArrayElements<jintArray, jint, &JNIEnv::GetIntArrayElements, &JNIEnv::ReleaseIntArrayElements>;

}  // namespace mtr

#include <cstdint>
#include <memory>

#include "vector.h"

namespace mtr {

// A copy of the first n elements, or null when the buffer or the copy's
// storage could not be had.
std::unique_ptr<Vector<double>> copyDoubles(JNIEnv* env, jdoubleArray array, uint32_t n);
// Java ints taken as the unsigned values of their bits.
std::unique_ptr<Vector<uint32_t>> copyInts(JNIEnv* env, jintArray array, uint32_t n);

// One region write of all the values from index 0.
void writeDoubles(JNIEnv* env, jdoubleArray array, const Vector<double>& values);

}  // namespace mtr
