// Scoped JNI resources of the conversions and natives.
#pragma once

#include <jni.h>

namespace zv_jvparser {

// Local references a conversion step makes before it gives them back.
constexpr jint kFrameCapacity = 16;

// True when a call into Java left an exception: the caller then stops and
// leaves the exception for the Java code that called the native.
inline bool thrown(JNIEnv* env) { return env->ExceptionCheck() == JNI_TRUE; }

// A local reference frame, popped when the scope ends, so that long
// conversions hold a bounded number of local references.
class LocalFrame {
 public:
  LocalFrame(JNIEnv* env, jint capacity = kFrameCapacity)
      : env_(env), pushed_(env->PushLocalFrame(capacity) == JNI_OK) {}
  ~LocalFrame() {
    if (pushed_) env_->PopLocalFrame(nullptr);
  }
  LocalFrame(const LocalFrame&) = delete;
  LocalFrame& operator=(const LocalFrame&) = delete;

  // False when the frame could not be made (an exception is then pending).
  explicit operator bool() const { return pushed_; }

  // Pops the frame, handing `result` (a reference of this frame, or null)
  // on to the enclosing frame.
  jobject pop(jobject result) {
    pushed_ = false;
    return env_->PopLocalFrame(result);
  }

 private:
  JNIEnv* env_;
  bool pushed_;
};

// The modified UTF-8 bytes of a Java string, released when the scope ends.
// A null string gives null bytes.
class Utf8Chars {
 public:
  Utf8Chars(JNIEnv* env, jstring string)
      : env_(env), string_(string), chars_(string != nullptr ? env->GetStringUTFChars(string, nullptr) : nullptr) {}
  ~Utf8Chars() { release(); }
  Utf8Chars(const Utf8Chars&) = delete;
  Utf8Chars& operator=(const Utf8Chars&) = delete;

  const char* get() const { return chars_; }
  // False when the virtual machine could not give the bytes of a string.
  bool ok() const { return string_ == nullptr || chars_ != nullptr; }
  void release() {
    if (chars_ != nullptr) env_->ReleaseStringUTFChars(string_, chars_);
    chars_ = nullptr;
  }

 private:
  JNIEnv* env_;
  jstring string_;
  const char* chars_;
};

}  // namespace zv_jvparser
