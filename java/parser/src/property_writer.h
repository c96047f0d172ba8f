// Java IProperty objects from native properties, made by the application's
// ICmdCreator.singleton.
#pragma once

#include <jni.h>

#include <zvParser/property.h>

namespace zv_jvparser {

class PropertyWriter {
 public:
  // False when JNI_OnLoad has not registered the creator.
  bool bind();

  jobject creator() const { return singleton_; }
  jclass creatorClass() const { return creatorClass_; }

  // What the creator's method of the kind returns for `property`, a local
  // reference of the caller's frame; null for a kind outside the ten, and
  // null with an exception pending when a Java call threw.
  jobject write(JNIEnv* env, const IProperty& property) const;

 private:
  jobject singleton_ = nullptr;
  jclass creatorClass_ = nullptr;
};

}  // namespace zv_jvparser
