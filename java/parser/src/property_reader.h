// Native properties from Java IProperty objects.
#pragma once

#include <jni.h>

#include <memory>

#include <zvParser/property.h>

namespace zv_jvparser {

// What became of one Java property.
struct ReadProperty {
  // Null when the property is left out (null, no name, a kind outside the
  // ten) or refused.
  std::unique_ptr<IProperty> property;
  // The object is no IProperty, or its value is not of its kind's class:
  // the conversion that meets it fails.
  bool refused = false;
};

// The methods and classes a conversion uses, looked up once for a whole
// conversion. The classes are local references of the caller's frame.
class PropertyReader {
 public:
  // False when JNI_OnLoad has not registered the types or a lookup failed.
  bool bind(JNIEnv* env);

  // The native copy of `property` (see zvConvertPropertyFromJava); with an
  // exception pending when a Java method threw.
  ReadProperty read(JNIEnv* env, jobject property) const;

 private:
  ReadProperty readSingle(JNIEnv* env, jobject property, int kind) const;
  ReadProperty readArray(JNIEnv* env, jobject property, int kind) const;

  jclass propertyClass_ = nullptr;
  jmethodID getType_ = nullptr;
  jmethodID getName_ = nullptr;
  jmethodID getValue_ = nullptr;
  jmethodID ordinal_ = nullptr;
  jmethodID doubleValue_ = nullptr;
  jmethodID intValue_ = nullptr;
  jmethodID booleanValue_ = nullptr;
  jmethodID longValue_ = nullptr;
  // The class a value of each kind must be an instance of, by dataKind.
  jclass valueClass_[VLONG + 1] = {};
};

}  // namespace zv_jvparser
