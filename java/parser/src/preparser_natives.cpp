// Natives of the Java class PreParser: commands loaded from and saved to
// files and strings through zvParser's pre-parsers. Null arguments give null
// or false; a Java exception raised by a conversion is left pending.
#include <jni.h>
#include <zvJVParser/convert.h>
#include <zvJavaPackage.h>
#include <zvParser/preparser.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "jni_scope.h"
#include "stream_mode.h"

using zv_jvparser::Utf8Chars;

namespace {

using PreParserPtr = std::unique_ptr<IPreParser>;
using CommandPtr = std::unique_ptr<ICommand>;

// Every command of `in` in a Java root with null name and value; null when
// the pre-parser reports that reading failed.
jobject loadAll(JNIEnv* env, IPreParser& preParser, std::istream& in) {
  const CommandPtr container(newCommand(nullptr, nullptr));
  if (!preParser.loadAll(in, container.get())) return nullptr;
  return zvConvertCommandToJava(env, container.get(), nullptr);
}

// The buffered bytes reach the file, or the save counts as failed.
bool closeWritten(std::ofstream& out) {
  out.close();
  return !out.fail();
}

}  // namespace

extern "C" {

JNIEXPORT jobject JNICALL ZV_JNI_NAME(utils_serialize_internal_PreParser_loadfromfile)(JNIEnv* env, jclass,
                                                                                      jstring path, jstring kind) {
  if (path == nullptr || kind == nullptr) return nullptr;
  const Utf8Chars pathBytes(env, path);
  const Utf8Chars kindBytes(env, kind);
  if (!pathBytes.ok() || !kindBytes.ok()) return nullptr;
  const PreParserPtr preParser(newPreParser(kindBytes.get(), nullptr));
  if (!preParser) return nullptr;
  std::ifstream in(pathBytes.get(), zv_jvparser::openMode(kindBytes.get(), std::ios::in));
  if (!in.is_open()) return nullptr;
  return loadAll(env, *preParser, in);
}

JNIEXPORT jobject JNICALL ZV_JNI_NAME(utils_serialize_internal_PreParser_loadfromstring)(JNIEnv* env, jclass,
                                                                                        jstring text) {
  if (text == nullptr) return nullptr;
  std::istringstream in;
  {
    const Utf8Chars textBytes(env, text);
    if (!textBytes.ok()) return nullptr;
    in.str(std::string(textBytes.get()));
  }
  const PreParserPtr preParser(newPreParser("flatAscii", nullptr));
  if (!preParser) return nullptr;
  return loadAll(env, *preParser, in);
}

JNIEXPORT jboolean JNICALL ZV_JNI_NAME(utils_serialize_internal_PreParser_saveonfile)(JNIEnv* env, jclass,
                                                                                     jobject command, jstring path,
                                                                                     jstring kind) {
  if (command == nullptr || path == nullptr || kind == nullptr) return JNI_FALSE;
  const CommandPtr native(zvConvertCommandFromJava(env, command));
  if (!native) return JNI_FALSE;
  const Utf8Chars pathBytes(env, path);
  const Utf8Chars kindBytes(env, kind);
  if (!pathBytes.ok() || !kindBytes.ok()) return JNI_FALSE;
  const PreParserPtr preParser(newPreParser(kindBytes.get(), nullptr));
  if (!preParser) return JNI_FALSE;
  std::ofstream out(pathBytes.get(), zv_jvparser::openMode(kindBytes.get(), std::ios::out | std::ios::trunc));
  if (!out.is_open()) return JNI_FALSE;
  const bool saved = preParser->save(out, native.get());
  return saved && closeWritten(out) ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT jboolean JNICALL ZV_JNI_NAME(utils_serialize_internal_PreParser_vsaveonfile)(JNIEnv* env, jclass,
                                                                                      jobjectArray commands,
                                                                                      jstring path, jstring kind) {
  if (commands == nullptr || path == nullptr || kind == nullptr) return JNI_FALSE;
  const jsize n = env->GetArrayLength(commands);
  if (n == 0) return JNI_FALSE;
  PreParserPtr preParser;
  std::ofstream out;
  {
    const Utf8Chars pathBytes(env, path);
    const Utf8Chars kindBytes(env, kind);
    if (!pathBytes.ok() || !kindBytes.ok()) return JNI_FALSE;
    preParser.reset(newPreParser(kindBytes.get(), nullptr));
    if (!preParser) return JNI_FALSE;
    out.open(pathBytes.get(), zv_jvparser::openMode(kindBytes.get(), std::ios::out | std::ios::trunc));
  }
  if (!out.is_open()) return JNI_FALSE;
  for (jsize i = 0; i < n; ++i) {
    const jobject element = env->GetObjectArrayElement(commands, i);
    if (zv_jvparser::thrown(env)) return JNI_FALSE;
    const CommandPtr native(element != nullptr ? zvConvertCommandFromJava(env, element) : nullptr);
    if (!native) return JNI_FALSE;
    env->DeleteLocalRef(element);
    if (!preParser->save(out, native.get())) return JNI_FALSE;
  }
  return closeWritten(out) ? JNI_TRUE : JNI_FALSE;
}

}  // extern "C"
