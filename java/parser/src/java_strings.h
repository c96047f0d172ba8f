// Java strings to and from native text, converted as java_text.h says.
#pragma once

#include <jni.h>

#include <string>

namespace zv_jvparser {

// The native bytes of a Java string; a null string gives null bytes.
class NativeText {
 public:
  NativeText(JNIEnv* env, jstring string);

  const char* get() const { return null_ ? nullptr : bytes_.c_str(); }

 private:
  std::string bytes_;
  bool null_;
};

// A Java string of native text; null for null text, and null with an
// exception pending when the string could not be made.
jstring newJavaString(JNIEnv* env, const char* text);

}  // namespace zv_jvparser
