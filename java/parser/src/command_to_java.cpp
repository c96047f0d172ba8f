// Native command trees to Java ones, walked with an explicit stack; each
// command's Java references live in a local frame of their own.
#include <zvJVParser/convert.h>

#include <memory>
#include <vector>

#include "boundary.h"
#include "java_methods.h"
#include "java_strings.h"
#include "java_types.h"
#include "jni_scope.h"
#include "property_writer.h"

namespace zv_jvparser {
namespace {

class CommandWriter {
 public:
  bool bind(JNIEnv* env) {
    if (!properties_.bind()) return false;
    newRoot_ = classMethod(env, properties_.creatorClass(), "newCommand",
                           "(Ljava/lang/String;Ljava/lang/String;)" ZV_COMMAND_DESC);
    if (newRoot_ == nullptr) return false;
    newChild_ = classMethod(env, properties_.creatorClass(), "newCommand",
                            "(" ZV_COMMAND_DESC "Ljava/lang/String;Ljava/lang/String;)" ZV_COMMAND_DESC);
    if (newChild_ == nullptr) return false;
    addProperty_ = classMethod(env, registeredClass(ZV_COMMAND_PATH), "addProperty", "(" ZV_PROPERTY_DESC ")V");
    return addProperty_ != nullptr;
  }

  jobject convert(JNIEnv* env, const ICommand& root, jobject parent) const;

 private:
  struct Level {
    std::unique_ptr<LocalFrame> frame;
    const ICommand* native;
    jobject java;
    size_t next;
  };

  // The Java command with its properties; null when a Java call threw or the
  // creator made no command.
  jobject open(JNIEnv* env, const ICommand& native, jobject parent) const;

  jmethodID newRoot_ = nullptr;
  jmethodID newChild_ = nullptr;
  jmethodID addProperty_ = nullptr;
  PropertyWriter properties_;
};

jobject CommandWriter::open(JNIEnv* env, const ICommand& native, jobject parent) const {
  const jstring value = newJavaString(env, native.getValue());
  if (thrown(env)) return nullptr;
  const jstring subkind = newJavaString(env, native.getSubkind());
  if (thrown(env)) return nullptr;
  const jobject creator = properties_.creator();
  const jobject java = parent != nullptr ? env->CallObjectMethod(creator, newChild_, parent, subkind, value)
                                         : env->CallObjectMethod(creator, newRoot_, subkind, value);
  if (thrown(env) || java == nullptr) return nullptr;
  env->DeleteLocalRef(subkind);
  env->DeleteLocalRef(value);
  for (size_t i = 0; i < native.getPropertyCount(); ++i) {
    const jobject property = properties_.write(env, *native.getProperty(i));
    if (thrown(env)) return nullptr;
    env->CallVoidMethod(java, addProperty_, property);
    if (thrown(env)) return nullptr;
    env->DeleteLocalRef(property);
  }
  return java;
}

jobject CommandWriter::convert(JNIEnv* env, const ICommand& root, jobject parent) const {
  std::vector<Level> path;
  path.push_back(Level{std::make_unique<LocalFrame>(env), &root, nullptr, 0});
  if (!*path.back().frame) return nullptr;
  path.back().java = open(env, root, parent);
  if (path.back().java == nullptr) return nullptr;
  for (;;) {
    Level& top = path.back();
    if (top.next < top.native->getCommandCount()) {
      const ICommand* child = top.native->getCommand(top.next++);
      const jobject javaParent = top.java;
      path.push_back(Level{std::make_unique<LocalFrame>(env), child, nullptr, 0});
      if (!*path.back().frame) return nullptr;
      path.back().java = open(env, *child, javaParent);
      if (path.back().java == nullptr) return nullptr;
      continue;
    }
    if (path.size() == 1) return top.frame->pop(top.java);
    path.pop_back();
  }
}

}  // namespace
}  // namespace zv_jvparser

extern "C" ZV_JVPARSER_EXPORT jobject zvConvertCommandToJava(JNIEnv* env, const ICommand* command, jobject parent) {
  using namespace zv_jvparser;
  return guarded<jobject>(nullptr, [&]() -> jobject {
    CommandWriter writer;
    if (command == nullptr || !writer.bind(env)) return nullptr;
    return writer.convert(env, *command, parent);
  });
}

extern "C" ZV_JVPARSER_EXPORT jobject zvConvertPropertyToJava(JNIEnv* env, const IProperty* property) {
  using namespace zv_jvparser;
  return guarded<jobject>(nullptr, [&]() -> jobject {
    PropertyWriter writer;
    if (property == nullptr || !writer.bind()) return nullptr;
    return writer.write(env, *property);
  });
}
