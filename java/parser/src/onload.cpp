// Registers the application's types and its command creator with zvJVLoader
// when the virtual machine loads the library.
#include <jni.h>
#include <zvJVLoader/globalrefs.h>

#include "java_types.h"

namespace {

constexpr const char* kTypePaths[] = {ZV_CREATOR_PATH, ZV_COMMAND_PATH, ZV_PROPERTY_PATH};

// Stores a global reference to `object`; one already stored under the key
// stays, and the new reference is given back.
bool registerGlobal(JNIEnv* env, const char* key, jobject object) {
  const jobject global = env->NewGlobalRef(object);
  if (global == nullptr) return false;
  if (!addGlobalObjectRef(key, global)) env->DeleteGlobalRef(global);
  return true;
}

}  // namespace

// Everything is looked up before anything is registered, so a load that
// fails leaves the registry as it was. A missing type leaves its
// NoClassDefFoundError pending, which the loading Java code receives; a
// missing or null singleton fails the load through the version code.
extern "C" JNIEXPORT jint JNICALL JNI_OnLoad(JavaVM* vm, void*) {
  JNIEnv* env = nullptr;
  if (vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_6) != JNI_OK) return JNI_ERR;

  jclass types[3] = {};
  for (int i = 0; i < 3; ++i) {
    types[i] = env->FindClass(kTypePaths[i]);
    if (types[i] == nullptr) return JNI_ERR;
  }
  const jfieldID field = env->GetStaticFieldID(types[0], "singleton", ZV_CREATOR_DESC);
  if (field == nullptr) return JNI_ERR;
  const jobject singleton = env->GetStaticObjectField(types[0], field);
  if (env->ExceptionCheck() || singleton == nullptr) return JNI_ERR;

  for (int i = 0; i < 3; ++i) {
    if (!registerGlobal(env, kTypePaths[i], types[i])) return JNI_ERR;
  }
  if (!registerGlobal(env, ZV_SINGLETON_KEY, singleton)) return JNI_ERR;
  return JNI_VERSION_1_6;
}
