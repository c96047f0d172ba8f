// Every library answers its own build id and version, also when loaded on
// its own with dlopen.
#include <dlfcn.h>

#include <string>

#include <gtest/gtest.h>

namespace {

struct Library {
  const char* path;
  const char* buildId;
};

const Library kLibraries[] = {
    {ZV_PATH_zvSystem, "6a9148e1"},   {ZV_PATH_zvLogger, "6a9148e1"},   {ZV_PATH_zvParser, "6a9148e1"},
#ifdef ZV_PATH_zvJVLoader
    {ZV_PATH_zvJVLoader, "1026b22f"}, {ZV_PATH_zvJVParser, "1026b22f"}, {ZV_PATH_zvJVMatrix, "1026b22f"},
#endif
};

using InfoFunction = const char* (*)();

TEST(LibraryInfo, EachLibraryReportsItsOwnBuildIdAndVersion) {
  for (const Library& library : kLibraries) {
    SCOPED_TRACE(library.path);
    void* handle = dlopen(library.path, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    // dlsym on the library's own handle finds its definition first, not the
    // one of a library it links.
    auto buildId = reinterpret_cast<InfoFunction>(dlsym(handle, "zvBuildId"));
    auto version = reinterpret_cast<InfoFunction>(dlsym(handle, "zvLibVersion"));
    ASSERT_NE(buildId, nullptr);
    ASSERT_NE(version, nullptr);
    EXPECT_STREQ(buildId(), library.buildId);
    EXPECT_STREQ(version(), "3.00.0");
    // The strings are constants of the image: the same pointer every call.
    EXPECT_EQ(buildId(), buildId());
    dlclose(handle);
  }
}

}  // namespace
