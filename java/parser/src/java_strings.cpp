#include "java_strings.h"

#include <limits>

#include "java_text.h"

namespace zv_jvparser {

NativeText::NativeText(JNIEnv* env, jstring string) : null_(string == nullptr) {
  if (null_) return;
  const jsize length = env->GetStringLength(string);
  std::u16string units(static_cast<size_t>(length), u'\0');
  env->GetStringRegion(string, 0, length, reinterpret_cast<jchar*>(units.data()));
  bytes_ = nativeFromUtf16(units);
}

jstring newJavaString(JNIEnv* env, const char* text) {
  if (text == nullptr) return nullptr;
  const std::u16string units = utf16FromNative(text);
  if (units.size() > static_cast<size_t>(std::numeric_limits<jsize>::max())) {
    const jclass error = env->FindClass("java/lang/OutOfMemoryError");
    if (error != nullptr) {
      env->ThrowNew(error, "native text too long for a Java string");
      env->DeleteLocalRef(error);
    }
    return nullptr;
  }
  return env->NewString(reinterpret_cast<const jchar*>(units.data()), static_cast<jsize>(units.size()));
}

}  // namespace zv_jvparser
