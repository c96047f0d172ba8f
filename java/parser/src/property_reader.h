// Native properties from Java IProperty objects.
#pragma once

#include <jni.h>

#include <memory>

#include <zvParser/property.h>

namespace zv_jvparser {

// The methods a conversion calls, looked up once for a whole conversion.
class PropertyReader {
 public:
  // False when JNI_OnLoad has not registered the types or a lookup failed.
  bool bind(JNIEnv* env);

  // The native copy of `property`, or null (see zvConvertPropertyFromJava);
  // null with an exception pending when a Java method threw.
  std::unique_ptr<IProperty> read(JNIEnv* env, jobject property) const;

 private:
  std::unique_ptr<IProperty> readSingle(JNIEnv* env, jobject property, int kind) const;
  std::unique_ptr<IProperty> readArray(JNIEnv* env, jobject property, int kind) const;

  jmethodID getType_ = nullptr;
  jmethodID getName_ = nullptr;
  jmethodID getValue_ = nullptr;
  jmethodID ordinal_ = nullptr;
  jmethodID doubleValue_ = nullptr;
  jmethodID intValue_ = nullptr;
  jmethodID booleanValue_ = nullptr;
  jmethodID longValue_ = nullptr;
};

}  // namespace zv_jvparser
