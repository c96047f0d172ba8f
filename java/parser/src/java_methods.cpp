#include "java_methods.h"

#include <zvJVLoader/globalrefs.h>

namespace zv_jvparser {

jclass registeredClass(const char* key) { return static_cast<jclass>(getGlobalObjectRef(key)); }

jmethodID findMethod(JNIEnv* env, const char* className, const char* name, const char* signature) {
  const jclass type = env->FindClass(className);
  if (type == nullptr) return nullptr;
  const jmethodID method = env->GetMethodID(type, name, signature);
  env->DeleteLocalRef(type);
  return method;
}

jmethodID classMethod(JNIEnv* env, jclass type, const char* name, const char* signature) {
  return type != nullptr ? env->GetMethodID(type, name, signature) : nullptr;
}

}  // namespace zv_jvparser
