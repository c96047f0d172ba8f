// One run of the JNI_OnLoad sweep, in a process of its own so that the
// global-reference registry starts empty: makes a virtual machine, then
// loads zvJVParser (through the class PreParser) with the k-th allocation
// of the load failing.
//
//   java_onload_trial <k> <only|from>
//
// Exit status: 0 loaded, no allocation failed; 1 loaded although one failed;
// 2 refused (JNI_ERR) after a failed allocation; 3 loaded with a registry
// missing a reference; 4 refused without a failed allocation; 5 no virtual
// machine.
#include <jni.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include <zvJVLoader/globalrefs.h>
#include <zvJVParser/convert.h>
#include <zvJavaPackage.h>

#include "failing_allocator.h"

// Under AddressSanitizer the virtual machine keeps its own signal handlers,
// and what it allocates for itself is not reported.
extern "C" __attribute__((visibility("default"))) const char* __asan_default_options() {
  return "handle_segv=0:allow_user_segv_handler=1";
}
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
  return "leak:libjvm.so\nleak:libjli.so\nleak:libjava.so\nleak:libzip.so\nleak:libz.so\n";
}

int main(int argc, char** argv) {
  if (argc != 3) return 5;
  const size_t k = std::strtoul(argv[1], nullptr, 10);
  const auto persistence =
      std::strcmp(argv[2], "from") == 0 ? zvtest::Persistence::kFromKOn : zvtest::Persistence::kOnlyK;
  std::string classPath = std::string("-Djava.class.path=") + ZV_TEST_CLASS_PATH;
  std::string libraryPath = std::string("-Djava.library.path=") + ZV_TEST_LIBRARY_PATH;
  JavaVMOption options[] = {{classPath.data(), nullptr}, {libraryPath.data(), nullptr}};
  JavaVMInitArgs arguments{};
  arguments.version = JNI_VERSION_1_8;
  arguments.nOptions = 2;
  arguments.options = options;
  JavaVM* vm = nullptr;
  JNIEnv* env = nullptr;
  if (JNI_CreateJavaVM(&vm, reinterpret_cast<void**>(&env), &arguments) != JNI_OK) return 5;
  // The libraries are loaded (their start-up run) before anything fails:
  // only the load's own work is swept.
  if (zvConvertCommandFromJava(env, nullptr) != nullptr) return 5;

  zvtest::beginTrial(k, persistence);
  jclass preParser = nullptr;
  {
    zvtest::Armed armed;
    preParser = env->FindClass(ZV_JAVA_CLASS("utils/serialize/internal/PreParser"));
  }
  const bool failed = zvtest::endTrial();
  const bool loaded = preParser != nullptr && !env->ExceptionCheck();
  env->ExceptionClear();
  if (!loaded) return failed ? 2 : 4;
  for (const char* key : {ZV_JAVA_CLASS("utils/serialize/ICmdCreator"), ZV_JAVA_CLASS("utils/serialize/ICommand"),
                          ZV_JAVA_CLASS("utils/serialize/IProperty"),
                          ZV_JAVA_CLASS("utils/serialize/ICmdCreator") "::singleton"}) {
    if (getGlobalObjectRef(key) == nullptr) return 3;
  }
  return failed ? 1 : 0;
}
