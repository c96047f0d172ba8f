#include "property_reader.h"

#include <cstdint>

#include "java_methods.h"
#include "java_types.h"
#include "jni_scope.h"

namespace zv_jvparser {

bool PropertyReader::bind(JNIEnv* env) {
  const jclass property = registeredClass(ZV_PROPERTY_PATH);
  if (property == nullptr) return false;
  getType_ = classMethod(env, property, "getType", "()" ZV_PROPERTY_TYPE_DESC);
  if (getType_ == nullptr) return false;
  getName_ = classMethod(env, property, "getName", "()Ljava/lang/String;");
  if (getName_ == nullptr) return false;
  getValue_ = classMethod(env, property, "getValue", "()Ljava/lang/Object;");
  if (getValue_ == nullptr) return false;
  ordinal_ = findMethod(env, ZV_PROPERTY_TYPE_PATH, "ordinal", "()I");
  if (ordinal_ == nullptr) return false;
  doubleValue_ = findMethod(env, "java/lang/Double", "doubleValue", "()D");
  if (doubleValue_ == nullptr) return false;
  intValue_ = findMethod(env, "java/lang/Integer", "intValue", "()I");
  if (intValue_ == nullptr) return false;
  booleanValue_ = findMethod(env, "java/lang/Boolean", "booleanValue", "()Z");
  if (booleanValue_ == nullptr) return false;
  longValue_ = findMethod(env, "java/lang/Long", "longValue", "()J");
  return longValue_ != nullptr;
}

std::unique_ptr<IProperty> PropertyReader::read(JNIEnv* env, jobject property) const {
  if (property == nullptr) return nullptr;
  LocalFrame frame(env);
  if (!frame) return nullptr;
  const jobject type = env->CallObjectMethod(property, getType_);
  if (thrown(env) || type == nullptr) return nullptr;
  const jint kind = env->CallIntMethod(type, ordinal_);
  if (thrown(env)) return nullptr;
  switch (kind) {
    case DOUBLE:
    case INT:
    case STRING:
    case BOOL:
    case LONG:
      return readSingle(env, property, kind);
    case VDOUBLE:
    case VINT:
    case VSTRING:
    case VBOOL:
    case VLONG:
      return readArray(env, property, kind);
    default:
      return nullptr;
  }
}

std::unique_ptr<IProperty> PropertyReader::readSingle(JNIEnv* env, jobject property, int kind) const {
  const jobject value = env->CallObjectMethod(property, getValue_);
  if (thrown(env)) return nullptr;
  const auto name = static_cast<jstring>(env->CallObjectMethod(property, getName_));
  if (thrown(env) || name == nullptr) return nullptr;
  Utf8Chars nameBytes(env, name);
  if (!nameBytes.ok()) return nullptr;

  std::unique_ptr<IProperty> made;
  switch (kind) {
    case DOUBLE: {
      const jdouble v = value != nullptr ? env->CallDoubleMethod(value, doubleValue_) : 0.0;
      if (thrown(env)) return nullptr;
      made.reset(newDoubleProperty(nameBytes.get(), v));
      break;
    }
    case INT: {
      const jint v = value != nullptr ? env->CallIntMethod(value, intValue_) : 0;
      if (thrown(env)) return nullptr;
      made.reset(newInt32Property(nameBytes.get(), v));
      break;
    }
    case BOOL: {
      const jboolean v = value != nullptr ? env->CallBooleanMethod(value, booleanValue_) : JNI_FALSE;
      if (thrown(env)) return nullptr;
      made.reset(newBoolProperty(nameBytes.get(), v != JNI_FALSE));
      break;
    }
    case LONG: {
      const jlong v = value != nullptr ? env->CallLongMethod(value, longValue_) : 0;
      if (thrown(env)) return nullptr;
      made.reset(newInt64Property(nameBytes.get(), v));
      break;
    }
    default: {
      Utf8Chars text(env, static_cast<jstring>(value));
      if (!text.ok()) return nullptr;
      made.reset(newStringProperty(nameBytes.get(), value != nullptr ? text.get() : ""));
      break;
    }
  }
  return made;
}

namespace {

// Element by element, each through a region of length one.
template <typename Array, typename Element, void (JNIEnv::*GetRegion)(Array, jsize, jsize, Element*)>
bool copyElements(JNIEnv* env, jarray array, jsize n, IProperty& property) {
  const auto typed = static_cast<Array>(array);
  for (jsize i = 0; i < n; ++i) {
    Element element;
    (env->*GetRegion)(typed, i, 1, &element);
    if (thrown(env)) return false;
    property.setValue(&element, static_cast<size_t>(i));
  }
  return true;
}

// A null element is refused by setValue and stays null.
bool copyStrings(JNIEnv* env, jarray array, jsize n, IProperty& property) {
  const auto typed = static_cast<jobjectArray>(array);
  for (jsize i = 0; i < n; ++i) {
    const auto element = static_cast<jstring>(env->GetObjectArrayElement(typed, i));
    if (thrown(env)) return false;
    {
      Utf8Chars text(env, element);
      if (!text.ok()) return false;
      property.setValue(text.get(), static_cast<size_t>(i));
    }
    env->DeleteLocalRef(element);
  }
  return true;
}

IProperty* newArrayProperty(int kind, const char* name, size_t count) {
  switch (kind) {
    case VDOUBLE: return newDoubleSetProperty(name, count, nullptr);
    case VINT: return newInt32SetProperty(name, count, nullptr);
    case VSTRING: return newStringSetProperty(name, count, nullptr);
    case VBOOL: return newBoolSetProperty(name, count, nullptr);
    default: return newInt64SetProperty(name, count, nullptr);
  }
}

bool copyArray(JNIEnv* env, int kind, jarray array, jsize n, IProperty& property) {
  switch (kind) {
    case VDOUBLE:
      return copyElements<jdoubleArray, jdouble, &JNIEnv::GetDoubleArrayRegion>(env, array, n, property);
    case VINT:
      return copyElements<jintArray, jint, &JNIEnv::GetIntArrayRegion>(env, array, n, property);
    case VSTRING:
      return copyStrings(env, array, n, property);
    case VBOOL:
      // The byte goes across unchanged.
      return copyElements<jbooleanArray, jboolean, &JNIEnv::GetBooleanArrayRegion>(env, array, n, property);
    default:
      return copyElements<jlongArray, jlong, &JNIEnv::GetLongArrayRegion>(env, array, n, property);
  }
}

}  // namespace

std::unique_ptr<IProperty> PropertyReader::readArray(JNIEnv* env, jobject property, int kind) const {
  const auto name = static_cast<jstring>(env->CallObjectMethod(property, getName_));
  if (thrown(env)) return nullptr;
  const auto value = static_cast<jarray>(env->CallObjectMethod(property, getValue_));
  if (thrown(env) || name == nullptr) return nullptr;
  const jsize n = value != nullptr ? env->GetArrayLength(value) : 0;

  std::unique_ptr<IProperty> made;
  {
    Utf8Chars nameBytes(env, name);
    if (!nameBytes.ok()) return nullptr;
    made.reset(newArrayProperty(kind, nameBytes.get(), static_cast<size_t>(n)));
  }
  if (!copyArray(env, kind, value, n, *made)) return nullptr;
  return made;
}

}  // namespace zv_jvparser
