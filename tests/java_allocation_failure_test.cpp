// The Java natives and the exports of the Java libraries, in a virtual
// machine this program makes through the invocation API, with each native
// allocation they make failing in turn. The natives are called as the
// virtual machine calls them, with this thread's JNIEnv, once their classes
// have loaded the libraries (and so run JNI_OnLoad); calling them directly
// keeps the virtual machine's frames out of what the failing allocator and
// AddressSanitizer see.
//
// A native gives its whole result or its failed one (null, false, JNI_ERR;
// a pending OutOfMemoryError where it has no failed result); nothing is
// thrown out of it, nothing it made is leaked.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <jni.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <zvJVLoader/globalrefs.h>
#include <zvJVParser/convert.h>
#include <zvJavaPackage.h>
#include <zvParser/zvParser.h>

#include "failing_allocator.h"
#include "tree_text.h"

extern "C" {
jint JNICALL JNI_OnLoad(JavaVM* vm, void* reserved);
jobject JNICALL ZV_JNI_NAME(utils_serialize_internal_PreParser_loadfromfile)(JNIEnv*, jclass, jstring, jstring);
jobject JNICALL ZV_JNI_NAME(utils_serialize_internal_PreParser_loadfromstring)(JNIEnv*, jclass, jstring);
jboolean JNICALL ZV_JNI_NAME(utils_serialize_internal_PreParser_saveonfile)(JNIEnv*, jclass, jobject, jstring,
                                                                           jstring);
jboolean JNICALL ZV_JNI_NAME(utils_serialize_internal_PreParser_vsaveonfile)(JNIEnv*, jclass, jobjectArray,
                                                                            jstring, jstring);
jboolean JNICALL ZV_JNI_NAME(utils_matrix_Matrix_sort)(JNIEnv*, jclass, jdoubleArray);
jboolean JNICALL ZV_JNI_NAME(utils_matrix_Matrix_isort)(JNIEnv*, jclass, jdoubleArray, jintArray);
jboolean JNICALL ZV_JNI_NAME(utils_matrix_Matrix_order)(JNIEnv*, jclass, jdoubleArray, jintArray);
jboolean JNICALL ZV_JNI_NAME(utils_matrix_Matrix_permute)(JNIEnv*, jclass, jdoubleArray, jintArray);
jdouble JNICALL ZV_JNI_NAME(utils_matrix_Matrix_correlation)(JNIEnv*, jclass, jdoubleArray, jdoubleArray, jstring);
jboolean JNICALL ZV_JNI_NAME(utils_matrix_Matrix_linSolve)(JNIEnv*, jclass, jint, jint, jdoubleArray, jdoubleArray,
                                                          jdoubleArray);
jintArray JNICALL ZV_JNI_NAME(utils_matrix_Delaunay_triangulate)(JNIEnv*, jobject, jdoubleArray, jdoubleArray);
}

// Under AddressSanitizer the virtual machine keeps its own signal handlers
// (it uses SIGSEGV itself), and what it allocates for itself is not reported.
extern "C" __attribute__((visibility("default"))) const char* __asan_default_options() {
  return "handle_segv=0:allow_user_segv_handler=1";
}
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
  return "leak:libjvm.so\nleak:libjli.so\nleak:libjava.so\nleak:libzip.so\nleak:libz.so\n";
}

namespace {

using zvtest::allocationFailed;
using zvtest::Armed;
using zvtest::sweepBothWays;
using CommandPtr = std::unique_ptr<ICommand>;

JavaVM* g_vm = nullptr;
JNIEnv* g_env = nullptr;

// The one virtual machine of the program, with the application's classes,
// and the native libraries loaded by their classes.
class VirtualMachine : public ::testing::Environment {
 public:
  void SetUp() override {
    std::string classPath = std::string("-Djava.class.path=") + ZV_TEST_CLASS_PATH;
    std::string libraryPath = std::string("-Djava.library.path=") + ZV_TEST_LIBRARY_PATH;
    JavaVMOption options[] = {{classPath.data(), nullptr}, {libraryPath.data(), nullptr},
                              {const_cast<char*>("-Xcheck:jni"), nullptr}};
    JavaVMInitArgs arguments{};
    arguments.version = JNI_VERSION_1_8;
    arguments.nOptions = static_cast<jint>(std::size(options));
    arguments.options = options;
    ASSERT_EQ(JNI_CreateJavaVM(&g_vm, reinterpret_cast<void**>(&g_env), &arguments), JNI_OK);
    initialise(ZV_JAVA_CLASS("utils/serialize/internal/PreParser"));
    initialise(ZV_JAVA_CLASS("utils/matrix/Matrix"));
    initialise(ZV_JAVA_CLASS("utils/matrix/Delaunay"));
  }

 private:
  // FindClass initialises the class, whose initialiser loads its library.
  static void initialise(const char* path) {
    const jclass type = g_env->FindClass(path);
    if (g_env->ExceptionCheck()) g_env->ExceptionDescribe();
    ASSERT_NE(type, nullptr) << path;
  }
};

const auto* const g_machine = ::testing::AddGlobalTestEnvironment(new VirtualMachine);

// Each test's local references go with a frame of their own.
class JavaAllocationFailure : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(g_env, nullptr);
    ASSERT_EQ(g_env->PushLocalFrame(256), JNI_OK);
  }
  void TearDown() override {
    EXPECT_FALSE(g_env->ExceptionCheck());
    g_env->ExceptionClear();
    g_env->PopLocalFrame(nullptr);
  }

  // Runs `trial` in a local frame of its own, so that long sweeps hold a
  // bounded number of references.
  static void inFrame(const std::function<void()>& trial) {
    ASSERT_EQ(g_env->PushLocalFrame(64), JNI_OK);
    trial();
    g_env->PopLocalFrame(nullptr);
  }

  static jstring text(const std::string& value) { return g_env->NewStringUTF(value.c_str()); }

  // The tree of a Java command, as the native side reads it.
  static std::string javaTree(jobject command) {
    if (command == nullptr) return "none";
    const CommandPtr native(zvConvertCommandFromJava(g_env, command));
    return treeText(native.get());
  }

  static jobject subCommand(jobject command, jint position) {
    const jclass type = g_env->FindClass(ZV_JAVA_CLASS("utils/serialize/ICommand"));
    const jmethodID get = g_env->GetMethodID(type, "getSubCmdByPos", "(I)L" ZV_JAVA_CLASS("utils/serialize/ICommand") ";");
    const jobject sub = g_env->CallObjectMethod(command, get, position);
    EXPECT_FALSE(g_env->ExceptionCheck());
    return sub;
  }

  // The two sub-commands of a loaded sample, as an array.
  static jobjectArray subCommands(jobject root) {
    const jobjectArray both =
        g_env->NewObjectArray(2, g_env->FindClass(ZV_JAVA_CLASS("utils/serialize/ICommand")), nullptr);
    g_env->SetObjectArrayElement(both, 0, subCommand(root, 0));
    g_env->SetObjectArrayElement(both, 1, subCommand(root, 1));
    return both;
  }

  std::string file(const char* name) {
    if (dir_.empty()) {
      char pattern[] = "/tmp/zv-java-alloc-XXXXXX";
      dir_ = mkdtemp(pattern);
    }
    return dir_ + "/" + name;
  }

  ~JavaAllocationFailure() override {
    if (!dir_.empty()) std::system(("rm -rf " + dir_).c_str());
  }

 private:
  std::string dir_;
};

std::string contentOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every kind of value, arrays long enough to be allocated on their own.
std::string sampleText() {
  std::string ids = "\tids,vint";
  std::string weights = "\tweights,vdouble";
  for (int i = 0; i < 100; ++i) {
    ids += "," + std::to_string(i);
    weights += "," + std::to_string(i) + ".5";
  }
  return ".first(\"a\")  {\n"
         "\tspeed,double,2.5\n"
         "\tcount,int,7\n"
         "\tname,string,\"a text long enough to need its own block\"\n"
         "\tflag,bool,1\n"
         "\tbig,long,1099511627781\n" +
         ids + "\n" + weights +
         "\n"
         "\tnames,vstring, \"p\", \"q\"\n"
         "\tbits,vbool, 1, 0\n"
         "\tlongs,vlong, 5, 6\n"
         "\t.child(\"c\")  {\n"
         "\t\tdepth,int,2\n"
         "\t}\n"
         "}\n"
         ".second()  {\n"
         "\tlevel,int,3\n"
         "}\n";
}

TEST_F(JavaAllocationFailure, LoadFromString) {
  const std::string sample = sampleText();
  const std::string expected =
      javaTree(ZV_JNI_NAME(utils_serialize_internal_PreParser_loadfromstring)(g_env, nullptr, text(sample)));
  ASSERT_NE(expected, "none");
  sweepBothWays([&] {
    inFrame([&] {
      const jstring input = text(sample);
      jobject root = nullptr;
      {
        Armed armed;
        root = ZV_JNI_NAME(utils_serialize_internal_PreParser_loadfromstring)(g_env, nullptr, input);
      }
      EXPECT_FALSE(g_env->ExceptionCheck());
      if (root == nullptr) {
        EXPECT_TRUE(allocationFailed());
      } else {
        EXPECT_EQ(javaTree(root), expected);
      }
    });
  });
}

TEST_F(JavaAllocationFailure, LoadFromFile) {
  const jobject loaded = ZV_JNI_NAME(utils_serialize_internal_PreParser_loadfromstring)(g_env, nullptr, text(sampleText()));
  ASSERT_NE(loaded, nullptr);
  const std::string ascii = file("sample.txt");
  const std::string binary = file("sample.bin");
  for (const char* kind : {"flatAscii", "flatBinary"}) {
    ASSERT_TRUE(ZV_JNI_NAME(utils_serialize_internal_PreParser_vsaveonfile)(
        g_env, nullptr, subCommands(loaded), text(kind[4] == 'A' ? ascii : binary), text(kind)));
  }
  for (const char* kind : {"flatAscii", "flatBinary"}) {
    SCOPED_TRACE(kind);
    const std::string path = kind[4] == 'A' ? ascii : binary;
    // Each form reads back in its own way (an empty text is null in records).
    const std::string expected =
        javaTree(ZV_JNI_NAME(utils_serialize_internal_PreParser_loadfromfile)(g_env, nullptr, text(path), text(kind)));
    ASSERT_NE(expected, "none");
    sweepBothWays([&] {
      inFrame([&] {
        const jstring pathText = text(path);
        const jstring kindText = text(kind);
        jobject root = nullptr;
        {
          Armed armed;
          root = ZV_JNI_NAME(utils_serialize_internal_PreParser_loadfromfile)(g_env, nullptr, pathText, kindText);
        }
        EXPECT_FALSE(g_env->ExceptionCheck());
        if (root == nullptr) {
          EXPECT_TRUE(allocationFailed());
        } else {
          EXPECT_EQ(javaTree(root), expected);
        }
      });
    });
  }
}

// A save native (path, kind) swept: one that reports true wrote the whole
// file, what the same save writes with nothing failing.
void sweepSaving(const std::string& path, const char* kind, const std::function<jboolean(jstring, jstring)>& save) {
  ASSERT_TRUE(save(g_env->NewStringUTF(path.c_str()), g_env->NewStringUTF(kind)));
  const std::string expected = contentOf(path);
  sweepBothWays([&] {
    ASSERT_EQ(g_env->PushLocalFrame(16), JNI_OK);
    std::remove(path.c_str());
    const jstring pathText = g_env->NewStringUTF(path.c_str());
    const jstring kindText = g_env->NewStringUTF(kind);
    jboolean saved = JNI_FALSE;
    {
      Armed armed;
      saved = save(pathText, kindText);
    }
    EXPECT_FALSE(g_env->ExceptionCheck());
    if (saved) {
      EXPECT_EQ(contentOf(path), expected);
    } else {
      EXPECT_TRUE(allocationFailed());
    }
    g_env->PopLocalFrame(nullptr);
  });
}

// A save that reports true wrote everything: no property is dropped because
// its copy could not be made.
TEST_F(JavaAllocationFailure, SaveOnFile) {
  const jobject loaded = ZV_JNI_NAME(utils_serialize_internal_PreParser_loadfromstring)(g_env, nullptr, text(sampleText()));
  ASSERT_NE(loaded, nullptr);
  const jobject first = subCommand(loaded, 0);
  for (const char* kind : {"flatAscii", "flatBinary"}) {
    SCOPED_TRACE(kind);
    sweepSaving(file("saved"), kind, [&](jstring path, jstring kindText) {
      return ZV_JNI_NAME(utils_serialize_internal_PreParser_saveonfile)(g_env, nullptr, first, path, kindText);
    });
  }
}

TEST_F(JavaAllocationFailure, VectorSaveOnFile) {
  const jobject loaded = ZV_JNI_NAME(utils_serialize_internal_PreParser_loadfromstring)(g_env, nullptr, text(sampleText()));
  ASSERT_NE(loaded, nullptr);
  const jobjectArray both = subCommands(loaded);
  sweepSaving(file("both"), "flatBinary", [&](jstring path, jstring kind) {
    return ZV_JNI_NAME(utils_serialize_internal_PreParser_vsaveonfile)(g_env, nullptr, both, path, kind);
  });
}

TEST_F(JavaAllocationFailure, ConversionExports) {
  std::unique_ptr<IPreParser> parser(newPreParser("flatAscii", nullptr));
  CommandPtr container(newCommand(nullptr, nullptr));
  std::istringstream in(sampleText());
  ASSERT_TRUE(parser->loadAll(in, container.get()));
  const ICommand* native = container->getCommand(0);
  const IProperty* property = native->findProperty("weights", 0, true);
  const std::string expected = treeText(native);
  sweepBothWays([&] {
    inFrame([&] {
      jobject java = nullptr;
      jobject javaProperty = nullptr;
      {
        Armed armed;
        java = zvConvertCommandToJava(g_env, native, nullptr);
        javaProperty = zvConvertPropertyToJava(g_env, property);
      }
      EXPECT_FALSE(g_env->ExceptionCheck());
      if (java == nullptr || javaProperty == nullptr) {
        EXPECT_TRUE(allocationFailed());
      }
      if (java != nullptr) {
        EXPECT_EQ(javaTree(java), expected);
      }
    });
  });
  const jobject java = zvConvertCommandToJava(g_env, native, nullptr);
  const jobject javaProperty = zvConvertPropertyToJava(g_env, property);
  ASSERT_NE(java, nullptr);
  ASSERT_NE(javaProperty, nullptr);
  sweepBothWays([&] {
    inFrame([&] {
      ICommand* back = nullptr;
      IProperty* backProperty = nullptr;
      {
        Armed armed;
        back = zvConvertCommandFromJava(g_env, java);
        backProperty = zvConvertPropertyFromJava(g_env, javaProperty);
      }
      CommandPtr ownedBack(back);
      std::unique_ptr<IProperty> ownedProperty(backProperty);
      EXPECT_FALSE(g_env->ExceptionCheck());
      if (back == nullptr || backProperty == nullptr) {
        EXPECT_TRUE(allocationFailed());
      }
      if (back != nullptr) {
        EXPECT_EQ(treeText(back), expected);
      }
      if (backProperty != nullptr) {
        EXPECT_EQ(backProperty->getCount(), property->getCount());
      }
    });
  });
}

// The first load of the library, in a process of its own for each run: it
// registers every reference or is refused with JNI_ERR (the virtual machine
// then refuses the class).
TEST_F(JavaAllocationFailure, FirstLoadRegistersEverythingOrIsRefused) {
  for (const char* persistence : {"only", "from"}) {
    SCOPED_TRACE(persistence);
    size_t k = 1;
    for (;; ++k) {
      const std::string command = std::string(ZV_TEST_ONLOAD_TRIAL) + " " + std::to_string(k) + " " + persistence;
      const int status = std::system(command.c_str());
      ASSERT_TRUE(WIFEXITED(status)) << "run " << k;
      const int outcome = WEXITSTATUS(status);
      ASSERT_TRUE(outcome == 0 || outcome == 1 || outcome == 2) << "run " << k << " ended with " << outcome;
      if (outcome == 0) break;
      ASSERT_LT(k, 1000u);
    }
    EXPECT_GT(k, 1u) << "the first load allocated nothing";
  }
}

// Loading the library again registers nothing twice, and a load that fails
// says so: the registry then still holds what the first load stored.
TEST_F(JavaAllocationFailure, OnLoadAndTheRegistry) {
  sweepBothWays([&] {
    jint version = 0;
    {
      Armed armed;
      version = JNI_OnLoad(g_vm, nullptr);
    }
    g_env->ExceptionClear();
    if (version != JNI_VERSION_1_6) {
      EXPECT_EQ(version, JNI_ERR);
      EXPECT_TRUE(allocationFailed());
    }
    EXPECT_NE(getGlobalObjectRef(ZV_JAVA_CLASS("utils/serialize/ICmdCreator") "::singleton"), nullptr);
  });
  int round = 0;
  sweepBothWays([&] {
    const std::string key = "a key long enough to be copied " + std::to_string(round++);
    const jobject value = g_env->NewGlobalRef(g_env->FindClass("java/lang/String"));
    bool added = false;
    jobject found = nullptr;
    {
      Armed armed;
      added = addGlobalObjectRef(key.c_str(), value);
      found = getGlobalObjectRef(key.c_str());
    }
    EXPECT_EQ(found, added ? value : nullptr);
    if (!added) {
      EXPECT_TRUE(allocationFailed());
      g_env->DeleteGlobalRef(value);
    }
  });
}

jdoubleArray doubles(const std::vector<double>& values) {
  const jdoubleArray array = g_env->NewDoubleArray(static_cast<jsize>(values.size()));
  g_env->SetDoubleArrayRegion(array, 0, static_cast<jsize>(values.size()), values.data());
  return array;
}

std::vector<double> doublesOf(jdoubleArray array) {
  std::vector<double> values(static_cast<size_t>(g_env->GetArrayLength(array)));
  g_env->GetDoubleArrayRegion(array, 0, static_cast<jsize>(values.size()), values.data());
  return values;
}

// A failed native gives its failed result, or an OutOfMemoryError pending
// where it has none; taken here, so that the next call starts clean.
bool outOfMemoryPending() {
  const jthrowable pending = g_env->ExceptionOccurred();
  if (pending == nullptr) return false;
  g_env->ExceptionClear();
  return g_env->IsInstanceOf(pending, g_env->FindClass("java/lang/OutOfMemoryError"));
}

// The matrix library reports each failed allocation on standard output;
// while this lives the reports go nowhere.
class QuietStandardOutput {
 public:
  QuietStandardOutput() : saved_(dup(STDOUT_FILENO)) {
    std::fflush(stdout);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    close(null);
  }
  ~QuietStandardOutput() {
    std::fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
  }
  QuietStandardOutput(const QuietStandardOutput&) = delete;
  QuietStandardOutput& operator=(const QuietStandardOutput&) = delete;

 private:
  int saved_;
};

TEST_F(JavaAllocationFailure, MatrixNatives) {
  const QuietStandardOutput quiet;
  std::vector<double> values;
  for (int i = 0; i < 200; ++i) values.push_back(static_cast<double>((i * 37) % 101));
  std::vector<double> sorted = values;
  std::sort(sorted.begin(), sorted.end());
  sweepBothWays([&] {
    inFrame([&] {
      const jdoubleArray a = doubles(values);
      const jdoubleArray b = doubles(values);
      const jintArray idx = g_env->NewIntArray(static_cast<jsize>(values.size()));
      const jdoubleArray x = doubles(values);
      const jdoubleArray y = doubles(sorted);
      jboolean sortedOk = JNI_FALSE;
      jboolean isortedOk = JNI_FALSE;
      jdouble r = 0;
      bool pending[3] = {};
      {
        Armed armed;
        sortedOk = ZV_JNI_NAME(utils_matrix_Matrix_sort)(g_env, nullptr, a);
        pending[0] = g_env->ExceptionCheck();
      }
      pending[0] = outOfMemoryPending() || pending[0];
      {
        Armed armed;
        isortedOk = ZV_JNI_NAME(utils_matrix_Matrix_isort)(g_env, nullptr, b, idx);
        pending[1] = g_env->ExceptionCheck();
      }
      pending[1] = outOfMemoryPending() || pending[1];
      {
        Armed armed;
        r = ZV_JNI_NAME(utils_matrix_Matrix_correlation)(g_env, nullptr, x, y, text("spearman"));
        pending[2] = g_env->ExceptionCheck();
      }
      pending[2] = outOfMemoryPending() || pending[2];
      if (sortedOk) {
        EXPECT_EQ(doublesOf(a), sorted);
      } else {
        EXPECT_TRUE(allocationFailed());
      }
      if (isortedOk) {
        EXPECT_EQ(doublesOf(b), sorted);
      } else {
        EXPECT_TRUE(allocationFailed());
      }
      if (pending[0] || pending[1] || pending[2] || std::isnan(r)) {
        EXPECT_TRUE(allocationFailed());
      }
    });
  });
}

TEST_F(JavaAllocationFailure, Triangulation) {
  const QuietStandardOutput quiet;
  const jclass delaunay = g_env->FindClass(ZV_JAVA_CLASS("utils/matrix/Delaunay"));
  const jobject self = g_env->NewObject(delaunay, g_env->GetMethodID(delaunay, "<init>", "()V"));
  ASSERT_NE(self, nullptr);
  std::vector<double> xs;
  std::vector<double> ys;
  for (int i = 0; i < 30; ++i) {
    xs.push_back((i * 13) % 31);
    ys.push_back((i * 7) % 29 + 0.5 * i);
  }
  const jintArray reference = ZV_JNI_NAME(utils_matrix_Delaunay_triangulate)(g_env, self, doubles(xs), doubles(ys));
  ASSERT_NE(reference, nullptr);
  const jsize triangles = g_env->GetArrayLength(reference);
  sweepBothWays([&] {
    inFrame([&] {
      const jdoubleArray x = doubles(xs);
      const jdoubleArray y = doubles(ys);
      jintArray result = nullptr;
      {
        Armed armed;
        result = ZV_JNI_NAME(utils_matrix_Delaunay_triangulate)(g_env, self, x, y);
      }
      if (result == nullptr) {
        EXPECT_TRUE(outOfMemoryPending());
        EXPECT_TRUE(allocationFailed());
      } else {
        EXPECT_FALSE(g_env->ExceptionCheck());
        EXPECT_EQ(g_env->GetArrayLength(result), triangles);
      }
    });
  });
}

}  // namespace
