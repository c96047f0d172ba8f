// The registry behind addGlobalObjectRef and getGlobalObjectRef.
#pragma once

#include <jni.h>

#include <map>
#include <memory>

class jvGlobalReferenceManager {
 public:
  // Frees the key copies; the references are left alone, since releasing
  // them would need a JNIEnv.
  virtual ~jvGlobalReferenceManager() = default;

  bool add(const char* key, jobject value);
  jobject get(const char* key) const;

 private:
  // strcmp order, so that keys differing only in letter case stay apart.
  struct KeyLess {
    using is_transparent = void;
    bool operator()(const char* a, const char* b) const;
    bool operator()(const std::unique_ptr<char[]>& a, const std::unique_ptr<char[]>& b) const {
      return (*this)(a.get(), b.get());
    }
    bool operator()(const std::unique_ptr<char[]>& a, const char* b) const { return (*this)(a.get(), b); }
    bool operator()(const char* a, const std::unique_ptr<char[]>& b) const { return (*this)(a, b.get()); }
  };

  std::map<std::unique_ptr<char[]>, jobject, KeyLess> refs_;
};

// The one registry of the process, made by the first call of either export.
jvGlobalReferenceManager& globalReferenceManager();
