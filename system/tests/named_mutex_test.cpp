// Named mutexes, reached through shared-memory blocks: handles closed while
// another thread of the process owns the mutex through a handle of its own.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <zvSystem/zvSystem.h>

#include "test_support.h"

namespace {

using sys::ipc::ISharedMem;
using zvtest::waitUntil;

constexpr int kWritable = 4;

std::unique_ptr<ISharedMem> newBlock(const std::string& name) {
  return std::unique_ptr<ISharedMem>(zvNewSharedMem(name.c_str(), 16, kWritable));
}

int openDescriptors() {
  int count = 0;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (readdir(dir)) ++count;
    closedir(dir);
  }
  return count;
}

int mappingsOf(const std::string& object) {
  std::ifstream maps("/proc/self/maps");
  int count = 0;
  for (std::string line; std::getline(maps, line);)
    if (line.find("/dev/shm/" + object) != std::string::npos) ++count;
  return count;
}

bool exists(const std::string& object) {
  struct stat status;
  return stat(("/dev/shm/" + object).c_str(), &status) == 0;
}

TEST(NamedMutexClose, HandlesClosedWhileAnotherThreadOwnsTheMutexLeaveNothingBehind) {
  const std::string name = "zvNamedClose" + std::to_string(getpid());
  const std::string mutexObject = "zv.mtx." + name + "_mtx";
  auto creator = newBlock(name);
  ASSERT_TRUE(creator->create());

  std::atomic<bool> owned{false};
  std::atomic<bool> done{false};
  std::thread owner([&] {
    auto block = newBlock(name);
    if (!block->open() || !block->lock(-1)) return;
    owned.store(true);
    waitUntil([&] { return done.load(); }, std::chrono::seconds(60));
    block->unlock();
  });
  ASSERT_TRUE(waitUntil([&] { return owned.load(); }));

  const int descriptors = openDescriptors();
  const int mappings = mappingsOf(mutexObject);
  for (int round = 0; round < 1000; ++round) {
    auto block = newBlock(name);
    ASSERT_TRUE(block->open());
    if (round == 0) {
      EXPECT_FALSE(block->lock(0)) << "the owner's mutex is the same object";
    }
  }
  EXPECT_EQ(descriptors, openDescriptors());
  EXPECT_EQ(mappings, mappingsOf(mutexObject));

  done.store(true);
  owner.join();
  EXPECT_TRUE(creator->lock(0));
  EXPECT_TRUE(creator->unlock());
  creator.reset();
  EXPECT_FALSE(exists(mutexObject)) << "the last close leaves the object behind";
  EXPECT_FALSE(exists("zv.map." + name));
}

}  // namespace
