// Java command trees to native ones. The tree is walked with an explicit
// stack, each command's Java references in a local frame of their own, and
// no deeper than the command formats nest: a tree that contains itself is
// refused as too deep instead of growing until memory runs out.
#include <zvJVParser/convert.h>

#include <memory>
#include <new>
#include <vector>

#include "../../../parser/src/nesting.h"
#include "boundary.h"
#include "java_methods.h"
#include "java_strings.h"
#include "java_types.h"
#include "jni_scope.h"
#include "property_reader.h"

namespace zv_jvparser {
namespace {

class CommandReader {
 public:
  bool bind(JNIEnv* env) {
    const jclass command = registeredClass(ZV_COMMAND_PATH);
    if (command == nullptr) return false;
    getValue_ = classMethod(env, command, "getValue", "()Ljava/lang/String;");
    if (getValue_ == nullptr) return false;
    getName_ = classMethod(env, command, "getName", "()Ljava/lang/String;");
    if (getName_ == nullptr) return false;
    getNCmds_ = classMethod(env, command, "getNCmds", "()I");
    if (getNCmds_ == nullptr) return false;
    getSubCmdByPos_ = classMethod(env, command, "getSubCmdByPos", "(I)" ZV_COMMAND_DESC);
    if (getSubCmdByPos_ == nullptr) return false;
    getProperties_ = classMethod(env, command, "getProperties", "()Ljava/lang/Iterable;");
    if (getProperties_ == nullptr) return false;
    iterator_ = findMethod(env, "java/lang/Iterable", "iterator", "()Ljava/util/Iterator;");
    if (iterator_ == nullptr) return false;
    hasNext_ = findMethod(env, "java/util/Iterator", "hasNext", "()Z");
    if (hasNext_ == nullptr) return false;
    next_ = findMethod(env, "java/util/Iterator", "next", "()Ljava/lang/Object;");
    if (next_ == nullptr) return false;
    return properties_.bind(env);
  }

  std::unique_ptr<ICommand> convert(JNIEnv* env, jobject root) const;

 private:
  // One command of the path from the root to the command being read.
  struct Level {
    std::unique_ptr<LocalFrame> frame;
    jobject java;
    std::unique_ptr<ICommand> native;
    jint count;
    jint next;
  };

  // The command with its properties, and its sub-command count in `level`.
  bool open(JNIEnv* env, Level& level) const;
  bool readProperties(JNIEnv* env, jobject java, ICommand& native) const;

  jmethodID getValue_ = nullptr;
  jmethodID getName_ = nullptr;
  jmethodID getNCmds_ = nullptr;
  jmethodID getSubCmdByPos_ = nullptr;
  jmethodID getProperties_ = nullptr;
  jmethodID iterator_ = nullptr;
  jmethodID hasNext_ = nullptr;
  jmethodID next_ = nullptr;
  PropertyReader properties_;
};

bool CommandReader::open(JNIEnv* env, Level& level) const {
  const auto name = static_cast<jstring>(env->CallObjectMethod(level.java, getName_));
  if (thrown(env)) return false;
  const auto value = static_cast<jstring>(env->CallObjectMethod(level.java, getValue_));
  if (thrown(env)) return false;
  level.native.reset(newCommand(NativeText(env, name).get(), NativeText(env, value).get()));
  // Only a failed allocation makes newCommand give null.
  if (level.native == nullptr) throw std::bad_alloc();
  env->DeleteLocalRef(name);
  env->DeleteLocalRef(value);
  if (!readProperties(env, level.java, *level.native)) return false;
  level.count = env->CallIntMethod(level.java, getNCmds_);
  level.next = 0;
  return !thrown(env);
}

bool CommandReader::readProperties(JNIEnv* env, jobject java, ICommand& native) const {
  const jobject properties = env->CallObjectMethod(java, getProperties_);
  if (thrown(env)) return false;
  if (properties == nullptr) return true;
  const jobject iterator = env->CallObjectMethod(properties, iterator_);
  if (thrown(env)) return false;
  while (iterator != nullptr) {
    const jboolean more = env->CallBooleanMethod(iterator, hasNext_);
    if (thrown(env)) return false;
    if (!more) break;
    const jobject property = env->CallObjectMethod(iterator, next_);
    if (thrown(env)) return false;
    ReadProperty made = properties_.read(env, property);
    if (thrown(env) || made.refused) return false;
    if (made.property && native.addProperty(made.property.get())) made.property.release();
    env->DeleteLocalRef(property);
  }
  env->DeleteLocalRef(iterator);
  env->DeleteLocalRef(properties);
  return true;
}

std::unique_ptr<ICommand> CommandReader::convert(JNIEnv* env, jobject root) const {
  std::vector<Level> path;
  path.push_back(Level{std::make_unique<LocalFrame>(env), root, nullptr, 0, 0});
  if (!*path.back().frame || !open(env, path.back())) return nullptr;
  for (;;) {
    Level& top = path.back();
    if (top.next < top.count) {
      auto frame = std::make_unique<LocalFrame>(env);
      if (!*frame) return nullptr;
      const jobject child = env->CallObjectMethod(top.java, getSubCmdByPos_, top.next++);
      if (thrown(env)) return nullptr;
      if (child == nullptr) continue;
      if (path.size() >= zv_parser::kMaxCommandDepth) return nullptr;
      path.push_back(Level{std::move(frame), child, nullptr, 0, 0});
      if (!open(env, path.back())) return nullptr;
      continue;
    }
    // Added only when complete, so the parent has no parent yet and the
    // add's ancestor check stays short.
    std::unique_ptr<ICommand> done = std::move(top.native);
    path.pop_back();
    if (path.empty()) return done;
    if (path.back().native->addCommand(done.get())) done.release();
  }
}

// The classes the readers bind stay in the export's own frame.
constexpr jint kBindCapacity = 32;

}  // namespace
}  // namespace zv_jvparser

extern "C" ZV_JVPARSER_EXPORT ICommand* zvConvertCommandFromJava(JNIEnv* env, jobject command) {
  using namespace zv_jvparser;
  return guarded<ICommand*>(nullptr, [&]() -> ICommand* {
    LocalFrame frame(env, kBindCapacity);
    CommandReader reader;
    if (command == nullptr || !frame || !reader.bind(env)) return nullptr;
    return reader.convert(env, command).release();
  });
}

extern "C" ZV_JVPARSER_EXPORT IProperty* zvConvertPropertyFromJava(JNIEnv* env, jobject property) {
  using namespace zv_jvparser;
  return guarded<IProperty*>(nullptr, [&]() -> IProperty* {
    LocalFrame frame(env, kBindCapacity);
    PropertyReader reader;
    if (property == nullptr || !frame || !reader.bind(env)) return nullptr;
    return reader.read(env, property).property.release();
  });
}
