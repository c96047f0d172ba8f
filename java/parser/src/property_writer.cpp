#include "property_writer.h"

#include <zvJVLoader/globalrefs.h>

#include <limits>

#include "java_methods.h"
#include "java_strings.h"
#include "java_types.h"
#include "jni_scope.h"

namespace zv_jvparser {

namespace {

struct CreatorMethod {
  const char* name;
  const char* signature;
};

// Indexed by dataKind.
constexpr CreatorMethod kCreatorMethods[] = {
    {"newDoubleProperty", "(Ljava/lang/String;D)" ZV_PROPERTY_DESC},
    {"newIntegerProperty", "(Ljava/lang/String;I)" ZV_PROPERTY_DESC},
    {"newStringProperty", "(Ljava/lang/String;Ljava/lang/String;)" ZV_PROPERTY_DESC},
    {"newBoolProperty", "(Ljava/lang/String;Z)" ZV_PROPERTY_DESC},
    {"newDoubleProperty", "(Ljava/lang/String;[D)" ZV_PROPERTY_DESC},
    {"newIntegerProperty", "(Ljava/lang/String;[I)" ZV_PROPERTY_DESC},
    {"newStringProperty", "(Ljava/lang/String;[Ljava/lang/String;)" ZV_PROPERTY_DESC},
    {"newBoolProperty", "(Ljava/lang/String;[Z)" ZV_PROPERTY_DESC},
    {"newLongProperty", "(Ljava/lang/String;J)" ZV_PROPERTY_DESC},
    {"newLongProperty", "(Ljava/lang/String;[J)" ZV_PROPERTY_DESC},
};

template <typename T>
const T& element(const IProperty& property, size_t index) {
  return *static_cast<const T*>(property.getValue(index));
}

// A new Java array of the property's elements, written one at a time.
template <typename Array, typename Element, Array (JNIEnv::*NewArray)(jsize),
          void (JNIEnv::*SetRegion)(Array, jsize, jsize, const Element*)>
jarray newArray(JNIEnv* env, const IProperty& property, jsize n) {
  const Array array = (env->*NewArray)(n);
  if (array == nullptr) return nullptr;
  for (jsize i = 0; i < n; ++i) {
    (env->*SetRegion)(array, i, 1, static_cast<const Element*>(property.getValue(static_cast<size_t>(i))));
    if (thrown(env)) return nullptr;
  }
  return array;
}

jarray newStringArray(JNIEnv* env, const IProperty& property, jsize n) {
  const jclass stringClass = env->FindClass("java/lang/String");
  if (stringClass == nullptr) return nullptr;
  const jstring empty = env->NewStringUTF("");
  if (empty == nullptr) return nullptr;
  const jobjectArray array = env->NewObjectArray(n, stringClass, empty);
  if (array == nullptr) return nullptr;
  for (jsize i = 0; i < n; ++i) {
    const jstring text = newJavaString(env, static_cast<const char*>(property.getValue(static_cast<size_t>(i))));
    if (thrown(env)) return nullptr;
    env->SetObjectArrayElement(array, i, text);
    if (thrown(env)) return nullptr;
    env->DeleteLocalRef(text);
  }
  return array;
}

jarray newJavaArray(JNIEnv* env, const IProperty& property, int kind) {
  const size_t count = property.getCount();
  if (count > static_cast<size_t>(std::numeric_limits<jsize>::max())) return nullptr;
  const auto n = static_cast<jsize>(count);
  switch (kind) {
    case VDOUBLE:
      return newArray<jdoubleArray, jdouble, &JNIEnv::NewDoubleArray, &JNIEnv::SetDoubleArrayRegion>(env, property, n);
    case VINT:
      return newArray<jintArray, jint, &JNIEnv::NewIntArray, &JNIEnv::SetIntArrayRegion>(env, property, n);
    case VSTRING:
      return newStringArray(env, property, n);
    case VBOOL:
      return newArray<jbooleanArray, jboolean, &JNIEnv::NewBooleanArray, &JNIEnv::SetBooleanArrayRegion>(env, property,
                                                                                                         n);
    default:
      return newArray<jlongArray, jlong, &JNIEnv::NewLongArray, &JNIEnv::SetLongArrayRegion>(env, property, n);
  }
}

}  // namespace

bool PropertyWriter::bind() {
  singleton_ = getGlobalObjectRef(ZV_SINGLETON_KEY);
  creatorClass_ = registeredClass(ZV_CREATOR_PATH);
  return singleton_ != nullptr && creatorClass_ != nullptr;
}

jobject PropertyWriter::write(JNIEnv* env, const IProperty& property) const {
  const int kind = property.getType();
  if (kind < DOUBLE || kind > VLONG) return nullptr;
  LocalFrame frame(env);
  if (!frame) return nullptr;
  const CreatorMethod& m = kCreatorMethods[kind];
  const jmethodID method = env->GetMethodID(creatorClass_, m.name, m.signature);
  if (method == nullptr) return nullptr;

  const jstring name = newJavaString(env, property.getName());
  if (thrown(env)) return nullptr;
  jobject made = nullptr;
  switch (kind) {
    case DOUBLE:
      made = env->CallObjectMethod(singleton_, method, name, element<double>(property, 0));
      break;
    case INT:
      made = env->CallObjectMethod(singleton_, method, name, static_cast<jint>(element<int32_t>(property, 0)));
      break;
    case BOOL:
      made = env->CallObjectMethod(singleton_, method, name, static_cast<jboolean>(element<bool>(property, 0)));
      break;
    case LONG:
      made = env->CallObjectMethod(singleton_, method, name, static_cast<jlong>(element<int64_t>(property, 0)));
      break;
    case STRING: {
      const jstring value = newJavaString(env, static_cast<const char*>(property.getValue(0)));
      if (thrown(env)) return nullptr;
      made = env->CallObjectMethod(singleton_, method, name, value);
      break;
    }
    default: {
      const jarray array = newJavaArray(env, property, kind);
      if (array == nullptr) return nullptr;
      made = env->CallObjectMethod(singleton_, method, name, array);
      break;
    }
  }
  if (thrown(env)) return nullptr;
  return frame.pop(made);
}

}  // namespace zv_jvparser
