// Registers the application's types and its command creator with zvJVLoader
// when the virtual machine loads the library.
#include <jni.h>
#include <zvJVLoader/globalrefs.h>

#include <string>

#include "boundary.h"
#include "java_types.h"

namespace {

constexpr const char* kTypePaths[] = {ZV_CREATOR_PATH, ZV_COMMAND_PATH, ZV_PROPERTY_PATH};

// Stores a global reference to `object`; one already stored under the key
// stays, and the new reference is given back. False when the key holds
// nothing afterwards (the registry had no room for it).
bool registerGlobal(JNIEnv* env, const char* key, jobject object) {
  const jobject global = env->NewGlobalRef(object);
  if (global == nullptr) return false;
  if (addGlobalObjectRef(key, global)) return true;
  env->DeleteGlobalRef(global);
  return getGlobalObjectRef(key) != nullptr;
}

// The creator is taken once, here, and every conversion uses it: without
// one the load fails, saying what the application has to do.
void throwNoCreator(JNIEnv* env) {
  std::string creator = ZV_CREATOR_PATH;
  for (char& c : creator) {
    if (c == '/') c = '.';
  }
  const std::string message =
      "zvJVParser needs a command creator in " + creator + ".singleton: set it before PreParser is first used";
  const jclass error = env->FindClass("java/lang/UnsatisfiedLinkError");
  if (error != nullptr) env->ThrowNew(error, message.c_str());
}

jint onLoad(JNIEnv* env) {
  jclass types[3] = {};
  for (int i = 0; i < 3; ++i) {
    types[i] = env->FindClass(kTypePaths[i]);
    if (types[i] == nullptr) return JNI_ERR;
  }
  const jfieldID field = env->GetStaticFieldID(types[0], "singleton", ZV_CREATOR_DESC);
  if (field == nullptr) return JNI_ERR;
  const jobject singleton = env->GetStaticObjectField(types[0], field);
  if (env->ExceptionCheck()) return JNI_ERR;
  if (singleton == nullptr) {
    throwNoCreator(env);
    return JNI_ERR;
  }

  for (int i = 0; i < 3; ++i) {
    if (!registerGlobal(env, kTypePaths[i], types[i])) return JNI_ERR;
  }
  if (!registerGlobal(env, ZV_SINGLETON_KEY, singleton)) return JNI_ERR;
  return JNI_VERSION_1_6;
}

}  // namespace

// Everything is looked up before anything is registered, so a load that
// fails leaves the registry as it was, with a Java error pending that the
// virtual machine hands to the code that loaded the library: the
// NoClassDefFoundError of a missing type, the NoSuchFieldError of a missing
// singleton field, or an UnsatisfiedLinkError naming the field when it holds
// no creator.
extern "C" JNIEXPORT jint JNICALL JNI_OnLoad(JavaVM* vm, void*) {
  JNIEnv* env = nullptr;
  if (vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_6) != JNI_OK) return JNI_ERR;
  return zv_jvparser::guarded<jint>(JNI_ERR, [&] { return onLoad(env); });
}
