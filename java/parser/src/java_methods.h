// Method lookups that leave no local reference behind.
#pragma once

#include <jni.h>

namespace zv_jvparser {

// The class registered under `key` by JNI_OnLoad, or null.
jclass registeredClass(const char* key);

// A method of the class found by name; null with an exception pending when
// the class or the method is missing.
jmethodID findMethod(JNIEnv* env, const char* className, const char* name, const char* signature);

// A method of `type`; null with an exception pending when it is missing, and
// null when `type` is.
jmethodID classMethod(JNIEnv* env, jclass type, const char* name, const char* signature);

}  // namespace zv_jvparser
