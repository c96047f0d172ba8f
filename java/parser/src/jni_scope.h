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

}  // namespace zv_jvparser
