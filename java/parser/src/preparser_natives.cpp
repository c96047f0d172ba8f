// Natives of the Java class PreParser: commands loaded from and saved to
// files and strings through zvParser's pre-parsers. Null arguments give null
// or false; a Java exception raised by a conversion is left pending. No C++
// exception leaves a native: a failed allocation, or a stream that throws
// where a read fails, gives null or false as any other failure does.
#include <jni.h>
#include <zvJVParser/convert.h>
#include <zvJavaPackage.h>
#include <zvParser/preparser.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "boundary.h"
#include "java_strings.h"
#include "jni_scope.h"
#include "stream_mode.h"

using zv_jvparser::guarded;
using zv_jvparser::NativeText;

namespace {

using PreParserPtr = std::unique_ptr<IPreParser>;
using CommandPtr = std::unique_ptr<ICommand>;

// Every command of `in` in a Java root with null name and value; null when
// the pre-parser reports that reading failed or the stream failed a read.
jobject loadAll(JNIEnv* env, IPreParser& preParser, std::istream& in) {
  const CommandPtr container(newCommand(nullptr, nullptr));
  if (container == nullptr || !preParser.loadAll(in, container.get()) || in.bad()) return nullptr;
  return zvConvertCommandToJava(env, container.get(), nullptr);
}

// False when the first read of an opened file fails, as it does for a
// directory; the stream is left ready for reading from its start.
bool readable(std::ifstream& in) {
  in.peek();
  if (in.bad()) return false;
  in.clear();
  return true;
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
  return guarded<jobject>(nullptr, [&]() -> jobject {
    if (path == nullptr || kind == nullptr) return nullptr;
    const NativeText pathBytes(env, path);
    const NativeText kindBytes(env, kind);
    const PreParserPtr preParser(newPreParser(kindBytes.get(), nullptr));
    if (!preParser) return nullptr;
    std::ifstream in(pathBytes.get(), zv_jvparser::openMode(kindBytes.get(), std::ios::in));
    if (!in.is_open() || !readable(in)) return nullptr;
    return loadAll(env, *preParser, in);
  });
}

JNIEXPORT jobject JNICALL ZV_JNI_NAME(utils_serialize_internal_PreParser_loadfromstring)(JNIEnv* env, jclass,
                                                                                        jstring text) {
  return guarded<jobject>(nullptr, [&]() -> jobject {
    if (text == nullptr) return nullptr;
    std::istringstream in(NativeText(env, text).get());
    const PreParserPtr preParser(newPreParser("flatAscii", nullptr));
    if (!preParser) return nullptr;
    return loadAll(env, *preParser, in);
  });
}

JNIEXPORT jboolean JNICALL ZV_JNI_NAME(utils_serialize_internal_PreParser_saveonfile)(JNIEnv* env, jclass,
                                                                                     jobject command, jstring path,
                                                                                     jstring kind) {
  return guarded<jboolean>(JNI_FALSE, [&]() -> jboolean {
    if (command == nullptr || path == nullptr || kind == nullptr) return JNI_FALSE;
    const CommandPtr native(zvConvertCommandFromJava(env, command));
    if (!native) return JNI_FALSE;
    const NativeText pathBytes(env, path);
    const NativeText kindBytes(env, kind);
    const PreParserPtr preParser(newPreParser(kindBytes.get(), nullptr));
    if (!preParser) return JNI_FALSE;
    std::ofstream out(pathBytes.get(), zv_jvparser::openMode(kindBytes.get(), std::ios::out | std::ios::trunc));
    if (!out.is_open()) return JNI_FALSE;
    const bool saved = preParser->save(out, native.get());
    return saved && closeWritten(out) ? JNI_TRUE : JNI_FALSE;
  });
}

JNIEXPORT jboolean JNICALL ZV_JNI_NAME(utils_serialize_internal_PreParser_vsaveonfile)(JNIEnv* env, jclass,
                                                                                      jobjectArray commands,
                                                                                      jstring path, jstring kind) {
  return guarded<jboolean>(JNI_FALSE, [&]() -> jboolean {
    if (commands == nullptr || path == nullptr || kind == nullptr) return JNI_FALSE;
    const jsize n = env->GetArrayLength(commands);
    if (n == 0) return JNI_FALSE;
    PreParserPtr preParser;
    std::ofstream out;
    {
      const NativeText pathBytes(env, path);
      const NativeText kindBytes(env, kind);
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
  });
}

}  // extern "C"
