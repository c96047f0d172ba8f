#include "property_reader.h"

#include <cstdint>
#include <new>

#include "java_methods.h"
#include "java_strings.h"
#include "java_types.h"
#include "jni_scope.h"

namespace zv_jvparser {

namespace {

// By dataKind.
constexpr const char* kValueClasses[] = {
    "java/lang/Double", "java/lang/Integer", "java/lang/String", "java/lang/Boolean", "[D",
    "[I",               "[Ljava/lang/String;", "[Z",             "java/lang/Long",    "[J",
};

}  // namespace

bool PropertyReader::bind(JNIEnv* env) {
  propertyClass_ = registeredClass(ZV_PROPERTY_PATH);
  if (propertyClass_ == nullptr) return false;
  getType_ = classMethod(env, propertyClass_, "getType", "()" ZV_PROPERTY_TYPE_DESC);
  if (getType_ == nullptr) return false;
  getName_ = classMethod(env, propertyClass_, "getName", "()Ljava/lang/String;");
  if (getName_ == nullptr) return false;
  getValue_ = classMethod(env, propertyClass_, "getValue", "()Ljava/lang/Object;");
  if (getValue_ == nullptr) return false;
  ordinal_ = findMethod(env, ZV_PROPERTY_TYPE_PATH, "ordinal", "()I");
  if (ordinal_ == nullptr) return false;
  for (int kind = DOUBLE; kind <= VLONG; ++kind) {
    valueClass_[kind] = env->FindClass(kValueClasses[kind]);
    if (valueClass_[kind] == nullptr) return false;
  }
  doubleValue_ = classMethod(env, valueClass_[DOUBLE], "doubleValue", "()D");
  if (doubleValue_ == nullptr) return false;
  intValue_ = classMethod(env, valueClass_[INT], "intValue", "()I");
  if (intValue_ == nullptr) return false;
  booleanValue_ = classMethod(env, valueClass_[BOOL], "booleanValue", "()Z");
  if (booleanValue_ == nullptr) return false;
  longValue_ = classMethod(env, valueClass_[LONG], "longValue", "()J");
  return longValue_ != nullptr;
}

ReadProperty PropertyReader::read(JNIEnv* env, jobject property) const {
  if (property == nullptr) return {};
  // An Iterable reached through raw types can hold anything.
  if (!env->IsInstanceOf(property, propertyClass_)) return {nullptr, true};
  LocalFrame frame(env);
  if (!frame) return {};
  const jobject type = env->CallObjectMethod(property, getType_);
  if (thrown(env) || type == nullptr) return {};
  const jint kind = env->CallIntMethod(type, ordinal_);
  if (thrown(env)) return {};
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
      return {};
  }
}

ReadProperty PropertyReader::readSingle(JNIEnv* env, jobject property, int kind) const {
  const jobject value = env->CallObjectMethod(property, getValue_);
  if (thrown(env)) return {};
  const auto name = static_cast<jstring>(env->CallObjectMethod(property, getName_));
  if (thrown(env) || name == nullptr) return {};
  // A null value reads as the kind's default; any other must be of the
  // kind's class before a method of that class is called on it.
  if (value != nullptr && !env->IsInstanceOf(value, valueClass_[kind])) return {nullptr, true};
  const NativeText nameBytes(env, name);

  std::unique_ptr<IProperty> made;
  switch (kind) {
    case DOUBLE: {
      const jdouble v = value != nullptr ? env->CallDoubleMethod(value, doubleValue_) : 0.0;
      if (thrown(env)) return {};
      made.reset(newDoubleProperty(nameBytes.get(), v));
      break;
    }
    case INT: {
      const jint v = value != nullptr ? env->CallIntMethod(value, intValue_) : 0;
      if (thrown(env)) return {};
      made.reset(newInt32Property(nameBytes.get(), v));
      break;
    }
    case BOOL: {
      const jboolean v = value != nullptr ? env->CallBooleanMethod(value, booleanValue_) : JNI_FALSE;
      if (thrown(env)) return {};
      made.reset(newBoolProperty(nameBytes.get(), v != JNI_FALSE));
      break;
    }
    case LONG: {
      const jlong v = value != nullptr ? env->CallLongMethod(value, longValue_) : 0;
      if (thrown(env)) return {};
      made.reset(newInt64Property(nameBytes.get(), v));
      break;
    }
    default: {
      const NativeText text(env, static_cast<jstring>(value));
      made.reset(newStringProperty(nameBytes.get(), value != nullptr ? text.get() : ""));
      break;
    }
  }
  // Only a failed allocation makes a constructor give null: the conversion
  // fails rather than go on without the property.
  if (made == nullptr) throw std::bad_alloc();
  return {std::move(made), false};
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
    property.setValue(NativeText(env, element).get(), static_cast<size_t>(i));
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

ReadProperty PropertyReader::readArray(JNIEnv* env, jobject property, int kind) const {
  const auto name = static_cast<jstring>(env->CallObjectMethod(property, getName_));
  if (thrown(env)) return {};
  const auto value = static_cast<jarray>(env->CallObjectMethod(property, getValue_));
  if (thrown(env) || name == nullptr) return {};
  // The array's class fixes its element size and, for String[], that every
  // element is a string.
  if (value != nullptr && !env->IsInstanceOf(value, valueClass_[kind])) return {nullptr, true};
  const jsize n = value != nullptr ? env->GetArrayLength(value) : 0;

  std::unique_ptr<IProperty> made(newArrayProperty(kind, NativeText(env, name).get(), static_cast<size_t>(n)));
  if (made == nullptr) throw std::bad_alloc();
  if (!copyArray(env, kind, value, n, *made)) return {};
  return {std::move(made), false};
}

}  // namespace zv_jvparser
