// Shared memory blocks and shared channels, in one process and between a
// creator here and an opener in the helper process.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <zvSystem/zvSystem.h>

#include "child_process.h"

namespace {

using sys::ipc::ISharedChn;
using sys::ipc::ISharedMem;
using zvtest::Child;
using zvtest::helper;
using zvtest::uniqueName;

constexpr int kWritable = 4;

using BlockPtr = std::unique_ptr<ISharedMem>;
using ChannelPtr = std::unique_ptr<ISharedChn>;

BlockPtr newBlock(const std::string& name, size_t size = 16, int mode = kWritable) {
  return BlockPtr(zvNewSharedMem(name.c_str(), size, mode));
}

ChannelPtr newChannel(const std::string& name, size_t size = 16) {
  return ChannelPtr(zvNewSharedChn(name.c_str(), size, kWritable));
}

size_t writeText(ISharedMem* block, const std::string& text) { return block->write(text.data(), text.size(), 1000); }

std::string readText(ISharedMem* block, size_t length) {
  std::string text(length, '\0');
  text.resize(block->read(text.data(), length, 1000));
  return text;
}

bool exists(const std::string& object) {
  struct stat status;
  return stat(("/dev/shm/" + object).c_str(), &status) == 0;
}

// The shared-memory objects and sockets whose names contain `name`.
std::vector<std::string> objectsNamed(const std::string& name) {
  std::vector<std::string> found;
  if (DIR* directory = opendir("/dev/shm")) {
    while (const dirent* entry = readdir(directory))
      if (std::strstr(entry->d_name, name.c_str())) found.push_back(entry->d_name);
    closedir(directory);
  }
  std::ifstream sockets("/proc/net/unix");
  std::string line;
  while (std::getline(sockets, line))
    if (line.find(name) != std::string::npos) found.push_back(line);
  return found;
}

// The helper process as a second user of the block; `ask` sends one
// command and returns its answer.
class Peer {
 public:
  Peer(const char* role, const std::string& name, size_t size)
      : child_(helper({role, name, std::to_string(size)})), opened_(child_.readLine() == "open") {}
  ~Peer() { child_.closeInput(); }

  bool opened() const { return opened_; }
  std::string ask(const std::string& command) {
    child_.writeLine(command);
    return child_.readLine();
  }
  int finish() {
    child_.closeInput();
    return child_.exitCode();
  }
  // Ends the helper as SIGKILL does, and waits until it has.
  void kill() {
    child_.kill();
    child_.exitCode();
  }

 private:
  Child child_;
  bool opened_;
};

TEST(SharedMemTest, OverflowIsTheUnclampedLengthOfTheLastWrite) {
  BlockPtr block = newBlock(uniqueName("overflow"));
  ASSERT_TRUE(block->create());
  EXPECT_EQ(writeText(block.get(), "abcdefghijklmnopqrst"), 16u);
  EXPECT_EQ(block->getOverflow(), 20u);
  EXPECT_EQ(readText(block.get(), 100), "abcdefghijklmnop");
  EXPECT_EQ(writeText(block.get(), "vwxyz"), 5u);
  EXPECT_EQ(block->getOverflow(), 0u);
  // Read ignores the header and always copies the whole capacity.
  EXPECT_EQ(readText(block.get(), 100), "vwxyzfghijklmnop");
  EXPECT_EQ(writeText(block.get(), "abcdefghijklmnopqrst"), 16u);
  EXPECT_EQ(block->write("", 0, 1000), 0u);
  EXPECT_EQ(block->getOverflow(), 0u);
  uint64_t header;
  std::memcpy(&header, static_cast<char*>(block->getData()) - 8, 8);
  EXPECT_EQ(header, 0u);
}

TEST(SharedMemTest, AccessorsGiveWhatWasGiven) {
  const std::string name = uniqueName("accessors");
  BlockPtr block = newBlock(name, 100, 7);
  EXPECT_STREQ(block->getName(), name.c_str());
  EXPECT_EQ(block->getSize(), 100u);
  EXPECT_EQ(block->getMode(), 7);
}

struct Kind {
  const char* label;
  std::function<BlockPtr(const std::string&)> make;
};

void PrintTo(const Kind& kind, std::ostream* out) { *out << kind.label; }

class BeforeCreateOrOpen : public ::testing::TestWithParam<Kind> {};

TEST_P(BeforeCreateOrOpen, EveryOperationFails) {
  BlockPtr block = GetParam().make(uniqueName("unopened"));
  char buffer[16] = {};
  EXPECT_EQ(block->write("abc", 3, 0), 0u);
  EXPECT_EQ(block->read(buffer, sizeof buffer, 0), 0u);
  EXPECT_FALSE(block->lock(0));
  EXPECT_FALSE(block->unlock());
  EXPECT_EQ(block->getData(), nullptr);
  EXPECT_EQ(block->getOverflow(), 0u);
  EXPECT_FALSE(block->isOpen());
  if (auto* channel = dynamic_cast<ISharedChn*>(block.get())) {
    EXPECT_FALSE(channel->waitForData(0));
  }
}

const Kind kKinds[] = {
    {"block", [](const std::string& name) { return newBlock(name); }},
    {"channel", [](const std::string& name) { return BlockPtr(newChannel(name).release()); }},
};

INSTANTIATE_TEST_SUITE_P(Kinds, BeforeCreateOrOpen, ::testing::ValuesIn(kKinds),
                         [](const auto& info) { return std::string(info.param.label); });

class SecondCreateOrOpen : public ::testing::TestWithParam<Kind> {};

TEST_P(SecondCreateOrOpen, ReturnsFalseAndChangesNothing) {
  const std::string name = uniqueName("twice");
  BlockPtr creator = GetParam().make(name);
  ASSERT_TRUE(creator->create());
  EXPECT_FALSE(creator->create());
  EXPECT_FALSE(creator->open());
  BlockPtr opener = GetParam().make(name);
  ASSERT_TRUE(opener->open());
  EXPECT_FALSE(opener->open());
  EXPECT_FALSE(opener->create());
  EXPECT_EQ(writeText(opener.get(), "still one block"), 15u);
  EXPECT_EQ(readText(creator.get(), 15), "still one block");
}

INSTANTIATE_TEST_SUITE_P(Kinds, SecondCreateOrOpen, ::testing::ValuesIn(kKinds),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(SharedMemTest, CreateOfAnExistingNameTakesTheExistingBlock) {
  const std::string name = uniqueName("existing");
  BlockPtr first = newBlock(name);
  BlockPtr second = newBlock(name);
  ASSERT_TRUE(first->create());
  ASSERT_TRUE(second->create());
  EXPECT_EQ(writeText(first.get(), "shared"), 6u);
  EXPECT_EQ(readText(second.get(), 6), "shared");
}

// A forked child shares its parent's hold of a block; deleting its inherited
// copy lets go of the child's view only, and the parent's block stays open
// to everyone by its name.
TEST(SharedMemTest, ForkedChildDeletingItsCopyLeavesTheParentsBlock) {
  const std::string name = uniqueName("forked");
  BlockPtr block = newBlock(name);
  ASSERT_TRUE(block->create());
  ASSERT_EQ(writeText(block.get(), "parent"), 6u);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    block.reset();
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  BlockPtr again = newBlock(name);
  ASSERT_TRUE(again->open()) << "the child's delete unlinked a block its parent holds";
  EXPECT_EQ(readText(again.get(), 6), "parent");
}

// A forked child that keeps the block it inherited, mapped, holds it
// through its own open file only: the parent's delete lets go of the
// parent's hold entirely, so a later handle of the name, here or anywhere,
// is deleted at once, and once the child has ended the block goes.
TEST(SharedMemTest, ForkedChildsInheritedViewHoldsNothingOfItsParent) {
  const std::string name = uniqueName("inherited");
  BlockPtr block = newBlock(name);
  ASSERT_TRUE(block->create());
  ASSERT_EQ(writeText(block.get(), "parent"), 6u);
  int release[2];
  ASSERT_EQ(pipe(release), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Keeps the inherited block and its view until told to end.
    close(release[1]);
    char end;
    while (read(release[0], &end, 1) < 0 && errno == EINTR) {
    }
    const bool intact = readText(block.get(), 6) == "parent";
    block.reset();
    _exit(intact ? 0 : 1);
  }
  close(release[0]);
  block.reset();
  auto reopened = std::async(std::launch::async, [&name] {
    BlockPtr again = newBlock(name);
    const bool opened = again->open();
    again.reset();
    return opened;
  });
  const bool done = reopened.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  close(release[1]);
  int status = 0;
  if (!done) kill(child, SIGKILL);
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(done) << "deleting a handle waited for the forked child";
  EXPECT_TRUE(reopened.get()) << "the block went while the child holds it";
  if (done) {
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  for (const std::string& left : objectsNamed(name)) ADD_FAILURE() << "left behind: " << left;
}

// Whether a lock on the object with inode `inode` is waited for.
bool lockAwaited(ino_t inode) {
  std::ifstream locks("/proc/locks");
  const std::string key = ":" + std::to_string(inode) + " ";
  std::string line;
  while (std::getline(locks, line))
    if (line.find("->") != std::string::npos && line.find(key) != std::string::npos) return true;
  return false;
}

// A fork while another thread is in the middle of deleting a block gives
// the child nothing of that handle: once the delete is over, the last
// handle of the name is deleted at once, not when the child ends.
TEST(SharedMemTest, ForkDuringADeleteLeavesTheChildNothingOfIt) {
  const std::string name = uniqueName("midfork");
  BlockPtr first = newBlock(name);
  ASSERT_TRUE(first->create());
  BlockPtr other = newBlock(name);
  ASSERT_TRUE(other->open());
  // Holding the byte deleting handles queue on stops the delete there.
  const int object = shm_open(("/zv.map." + name).c_str(), O_RDWR | O_CLOEXEC, 0);
  ASSERT_GE(object, 0);
  struct stat status;
  ASSERT_EQ(fstat(object, &status), 0);
  struct flock detaching = {};
  detaching.l_type = F_WRLCK;
  detaching.l_whence = SEEK_SET;
  detaching.l_start = 1;
  detaching.l_len = 1;
  ASSERT_EQ(fcntl(object, F_OFD_SETLK, &detaching), 0);
  std::thread deleting([&first] { first.reset(); });
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!lockAwaited(status.st_ino) && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  int release[2];
  ASSERT_EQ(pipe(release), 0);
  const pid_t child = fork();
  if (child == 0) {
    close(release[1]);
    char end;
    while (read(release[0], &end, 1) < 0 && errno == EINTR) {
    }
    other.reset();
    _exit(0);
  }
  close(release[0]);
  detaching.l_type = F_UNLCK;
  EXPECT_EQ(fcntl(object, F_OFD_SETLK, &detaching), 0);
  close(object);
  deleting.join();
  auto last = std::async(std::launch::async, [&other] { other.reset(); });
  const bool done = last.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  close(release[1]);
  if (!done) kill(child, SIGKILL);
  int childStatus = 0;
  EXPECT_EQ(waitpid(child, &childStatus, 0), child);
  last.wait();
  EXPECT_TRUE(done) << "the last delete waited for the child forked during the first";
  for (const std::string& left : objectsNamed(name)) ADD_FAILURE() << "left behind: " << left;
}

// Forks while other threads create and delete blocks: the fork finds this
// process's holdings whole, nothing deadlocks, and once the children have
// ended (without their exit handlers) and a new process has swept, nothing
// of the blocks is left.
TEST(SharedMemTest, ForksWhileOtherThreadsCreateAndDeleteBlocks) {
  const std::string name = uniqueName("churn");
  BlockPtr kept = newBlock(name + "-kept");
  ASSERT_TRUE(kept->create());
  std::atomic<bool> stop{false};
  std::atomic<int> failures{0};
  std::vector<std::thread> churners;
  for (int thread = 0; thread < 2; ++thread) {
    churners.emplace_back([&, thread] {
      for (int i = 0; !stop.load(); ++i) {
        BlockPtr block = newBlock(name + "-" + std::to_string(thread) + "-" + std::to_string(i % 8));
        if (!block->create()) failures.fetch_add(1);
      }
    });
  }
  for (int round = 0; round < 20; ++round) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  stop.store(true);
  for (std::thread& churner : churners) churner.join();
  EXPECT_EQ(failures.load(), 0);
  kept.reset();
  Child other(helper({"create-once", uniqueName("other")}));
  ASSERT_EQ(other.exitCode(), 0);
  for (const std::string& left : objectsNamed(name)) ADD_FAILURE() << "left behind: " << left;
}

TEST(SharedMemTest, OpenOfAMissingNameFails) {
  BlockPtr block = newBlock(uniqueName("missing"));
  EXPECT_FALSE(block->open());
  EXPECT_FALSE(block->isOpen());
  // Nothing was held, so the object may try again.
  EXPECT_TRUE(block->create());
}

TEST(SharedMemTest, ReadOnlyBlocksAreNeverWritten) {
  const std::string name = uniqueName("readonly");
  BlockPtr writer = newBlock(name);
  ASSERT_TRUE(writer->create());
  ASSERT_EQ(writeText(writer.get(), "original"), 8u);

  BlockPtr reader = newBlock(name, 16, 0);
  ASSERT_TRUE(reader->open());
  EXPECT_EQ(readText(reader.get(), 8), "original");
  EXPECT_EQ(writeText(reader.get(), "changed"), 0u);
  EXPECT_EQ(readText(writer.get(), 8), "original");
  EXPECT_EQ(writer->getOverflow(), 0u);

  BlockPtr readOnlyCreator = newBlock(uniqueName("readonly"), 16, 0);
  ASSERT_TRUE(readOnlyCreator->create());
  EXPECT_EQ(writeText(readOnlyCreator.get(), "x"), 0u);
  EXPECT_EQ(readText(readOnlyCreator.get(), 16), std::string(16, '\0'));
}

TEST(SharedMemTest, OpenLargerThanTheBlockIsRefused) {
  const std::string name = uniqueName("larger");
  BlockPtr creator = newBlock(name, 16);
  ASSERT_TRUE(creator->create());
  BlockPtr larger = newBlock(name, 1 << 20);
  EXPECT_FALSE(larger->open());
  EXPECT_FALSE(larger->isOpen());
  EXPECT_EQ(larger->getData(), nullptr);
  EXPECT_EQ(writeText(larger.get(), "x"), 0u);
  EXPECT_FALSE(larger->open()) << "the mapping it obtained is kept";
  BlockPtr largerCreator = newBlock(name, 1 << 20);
  EXPECT_FALSE(largerCreator->create());

  BlockPtr smaller = newBlock(name, 4);
  ASSERT_TRUE(smaller->open());
  EXPECT_EQ(writeText(smaller.get(), "abcdef"), 4u);
  EXPECT_EQ(creator->getOverflow(), 0u);
  EXPECT_EQ(readText(creator.get(), 4), "abcd");
}

TEST(SharedMemTest, NameLengthLimit) {
  const std::string longest = uniqueName("n") + std::string(267, 'x');
  BlockPtr fits = newBlock(longest.substr(0, 267));
  EXPECT_TRUE(fits->create());
  BlockPtr opener = newBlock(longest.substr(0, 267));
  EXPECT_TRUE(opener->open());
  EXPECT_FALSE(newBlock(longest.substr(0, 268))->create());
  EXPECT_FALSE(newBlock(longest.substr(0, 268))->open());
}

TEST(SharedMemTest, LockIsRecursiveAndKeepsOtherThreadsOut) {
  BlockPtr block = newBlock(uniqueName("lock"));
  ASSERT_TRUE(block->create());
  ASSERT_TRUE(block->lock(-1));
  ASSERT_TRUE(block->lock(0));
  EXPECT_EQ(writeText(block.get(), "held"), 4u);
  std::memcpy(block->getData(), "HE", 2);
  size_t otherThreadWrote = 99;
  std::thread([&] { otherThreadWrote = block->write("x", 1, 0); }).join();
  EXPECT_EQ(otherThreadWrote, 0u);
  EXPECT_TRUE(block->unlock());
  EXPECT_TRUE(block->unlock());
  EXPECT_FALSE(block->unlock());
  std::thread([&] { otherThreadWrote = block->write("x", 1, 0); }).join();
  EXPECT_EQ(otherThreadWrote, 1u);
  EXPECT_EQ(readText(block.get(), 4), "xEld");
}

TEST(SharedMemTest, DeletedBlocksLeaveNothingBehind) {
  const std::string name = uniqueName("gone");
  {
    ChannelPtr creator = newChannel(name);
    ChannelPtr opener = newChannel(name);
    ASSERT_TRUE(creator->create());
    ASSERT_TRUE(opener->open());
    creator.reset();
    EXPECT_TRUE(exists("zv.map." + name)) << "the opener still holds it";
  }
  for (const char* object : {"zv.map.", "zv.mtx.", "zv.evt."}) EXPECT_FALSE(exists(object + name)) << object;
  EXPECT_FALSE(exists("zv.mtx." + name + "_mtx"));
  EXPECT_FALSE(exists("zv.evt." + name + "_slv"));
  EXPECT_FALSE(newBlock(name)->open()) << "gone with its last holder";
}

// Locking goes through the layer's fastest lookups; nothing they remember
// may keep a deleted block's objects alive, also not on a thread that used
// them and lives on.
TEST(SharedMemTest, BlocksLockedBeforeDeletionLeaveNothingBehind) {
  const std::string name = uniqueName("used");
  ChannelPtr channel = newChannel(name);
  ASSERT_TRUE(channel->create());
  std::atomic<bool> used{false};
  std::atomic<bool> checked{false};
  std::thread user([&] {
    if (channel->lock(-1)) channel->unlock();
    writeText(channel.get(), "x");
    used.store(true);
    while (!checked.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  while (!used.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(channel->lock(-1));
  EXPECT_TRUE(channel->unlock());
  channel.reset();
  for (const char* object : {"zv.map.", "zv.mtx.", "zv.evt."}) EXPECT_FALSE(exists(object + name)) << object;
  EXPECT_FALSE(exists("zv.mtx." + name + "_mtx"));
  checked.store(true);
  user.join();
}

TEST(SharedMemProcessTest, OpenerSeesTheCreatorsPayloadAndHeader) {
  const std::string name = uniqueName("cross");
  BlockPtr creator = newBlock(name);
  ASSERT_TRUE(creator->create());
  ASSERT_EQ(writeText(creator.get(), "abcdefghijklmnopqrst"), 16u);
  Peer opener("block-peer", name, 16);
  ASSERT_TRUE(opener.opened());
  EXPECT_EQ(opener.ask("read"), "abcdefghijklmnop");
  EXPECT_EQ(opener.ask("overflow"), "20");
  EXPECT_EQ(opener.ask("write child"), "5");
  EXPECT_EQ(creator->getOverflow(), 0u);
  EXPECT_EQ(readText(creator.get(), 5), "child");
  EXPECT_EQ(opener.finish(), 0);
}

TEST(SharedMemProcessTest, ChannelWriteWakesOnlyTheOtherSide) {
  const std::string name = uniqueName("wake");
  ChannelPtr creator = newChannel(name);
  ASSERT_TRUE(creator->create());
  Peer opener("channel-peer", name, 16);
  ASSERT_TRUE(opener.opened());

  ASSERT_EQ(writeText(creator.get(), "ping"), 4u);
  EXPECT_FALSE(creator->waitForData(0));
  EXPECT_EQ(opener.ask("wait 30000"), "yes");
  EXPECT_EQ(opener.ask("read"), "ping");
  EXPECT_EQ(opener.ask("wait 0"), "no");

  EXPECT_EQ(opener.ask("write pong"), "4");
  EXPECT_EQ(opener.ask("wait 0"), "no");
  EXPECT_TRUE(creator->waitForData(30000));
  EXPECT_EQ(readText(creator.get(), 4), "pong");
  EXPECT_FALSE(creator->waitForData(0));
  EXPECT_EQ(opener.finish(), 0);
}

TEST(SharedMemProcessTest, TwoWritesBeforeThePeerWaitsWakeItOnce) {
  const std::string name = uniqueName("merge");
  ChannelPtr creator = newChannel(name);
  ASSERT_TRUE(creator->create());
  Peer opener("channel-peer", name, 16);
  ASSERT_TRUE(opener.opened());
  ASSERT_EQ(writeText(creator.get(), "one"), 3u);
  ASSERT_EQ(writeText(creator.get(), "two"), 3u);
  EXPECT_EQ(opener.ask("wait 30000"), "yes");
  EXPECT_EQ(opener.ask("read"), "two");
  EXPECT_EQ(opener.ask("wait 50"), "no");
  EXPECT_EQ(opener.finish(), 0);
}

void anotherProcessWrites(const std::string& name, const std::string& text) {
  Peer peer("block-peer", name, 16);
  ASSERT_TRUE(peer.opened());
  EXPECT_EQ(peer.ask("write " + text), std::to_string(text.size()));
  EXPECT_EQ(peer.finish(), 0);
}

void dieHoldingTheLock(const std::string& name) {
  Child dying(helper({"lock-and-die", name, "16"}));
  ASSERT_EQ(dying.readLine(), "locked");
  ASSERT_EQ(dying.exitCode(), 128 + SIGKILL);
}

// A process that dies holding the block's lock leaves the mutex abandoned:
// the next locker is told so (false) but owns it, goes on using the block
// and gives it back.
TEST(SharedMemProcessTest, LockAbandonedByADeadProcessPassesToTheNextLocker) {
  const std::string name = uniqueName("abandoned");
  BlockPtr block = newBlock(name);
  ASSERT_TRUE(block->create());
  ASSERT_NO_FATAL_FAILURE(dieHoldingTheLock(name));

  EXPECT_FALSE(block->lock(10000)) << "abandonment is reported";
  EXPECT_EQ(writeText(block.get(), "after"), 5u);
  EXPECT_TRUE(block->unlock());

  ASSERT_NO_FATAL_FAILURE(anotherProcessWrites(name, "next"));
  EXPECT_EQ(readText(block.get(), 5), "nextr");
}

// Without the mend the write that meets the abandoned mutex would keep it
// for good and lock every other process out.
TEST(SharedMemProcessTest, WriteThatMeetsAnAbandonedLockGivesItBack) {
  const std::string name = uniqueName("abandoned");
  BlockPtr block = newBlock(name);
  ASSERT_TRUE(block->create());
  ASSERT_NO_FATAL_FAILURE(dieHoldingTheLock(name));

  EXPECT_EQ(writeText(block.get(), "lost"), 0u);
  ASSERT_NO_FATAL_FAILURE(anotherProcessWrites(name, "next"));
  EXPECT_EQ(readText(block.get(), 4), "next");
}

}  // namespace

namespace {

// On a shared-memory file system too small for it, a block is refused at
// create instead of killing its first writer with SIGBUS.
TEST(SharedMemProcessTest, BlockLargerThanTheFileSystemIsRefused) {
  const std::string name = uniqueName("full");
  Child child(helper({"small-shm", name}));
  const int code = child.exitCode();
  if (code == 77) GTEST_SKIP() << "no private mount namespace with a small tmpfs here";
  EXPECT_EQ(code, 0) << "3, 4: a 64 MiB block or channel was created on 16 MiB; 5: a 1 MiB block failed; "
                        "7: objects were left";
}

// A launcher creates a block, forks a worker (no exec) that goes on using
// it, and lets go of its own copy, while a third process may hold the block
// and then leave too. The worker holds the block in its own right: the name
// still opens the worker's block, guarded by the worker's mutex, until the
// worker ends, and then nothing is left.
struct ForkedWorkerCase {
  const char* label;
  const char* launcherLetsGo;  // "exit", "delete" (and runs on) or "die"
  const char* third;           // "", "deletes" or "dies" (and a new process creates a block)
};

void PrintTo(const ForkedWorkerCase& way, std::ostream* out) { *out << way.label; }

class ForkedWorker : public ::testing::TestWithParam<ForkedWorkerCase> {};

TEST_P(ForkedWorker, KeepsTheBlockAndItsNameAfterTheLauncherLetsGo) {
  const ForkedWorkerCase way = GetParam();
  const std::string third = way.third;
  const std::string name = uniqueName("worker");
  Child launcher(helper({"fork-worker", name, "16", way.launcherLetsGo}));
  ASSERT_EQ(launcher.readLine(), "open");
  BlockPtr thirdHere;
  std::unique_ptr<Peer> thirdThere;
  if (third == "deletes") {
    thirdHere = newBlock(name);
    ASSERT_TRUE(thirdHere->open());
  } else if (third == "dies") {
    thirdThere = std::make_unique<Peer>("block-peer", name, 16);
    ASSERT_TRUE(thirdThere->opened());
  }
  launcher.signal(SIGUSR1);
  if (std::string(way.launcherLetsGo) == "delete") {
    ASSERT_EQ(launcher.readLine(), "deleted");
  } else {
    launcher.exitCode();
  }
  thirdHere.reset();
  if (thirdThere) {
    thirdThere->kill();
    // A new process's first create sweeps what ended processes left.
    Child other(helper({"create-once", uniqueName("other")}));
    ASSERT_EQ(other.exitCode(), 0);
  }

  BlockPtr again = newBlock(name);
  ASSERT_TRUE(again->open()) << "the name went while the worker uses the block";
  EXPECT_EQ(readText(again.get(), 8), "launcher");
  launcher.writeLine("write worker");
  EXPECT_EQ(launcher.readLine(), "6");
  EXPECT_EQ(readText(again.get(), 6), "worker");
  ASSERT_TRUE(again->lock(-1));
  launcher.writeLine("try locked");
  EXPECT_EQ(launcher.readLine(), "0") << "the worker's mutex is not this block's";
  EXPECT_TRUE(again->unlock());

  // The output ends once the worker has ended.
  launcher.closeInput();
  EXPECT_EQ(launcher.readLine(), "");
  again.reset();
  for (const std::string& left : objectsNamed(name)) ADD_FAILURE() << "left behind: " << left;
}

INSTANTIATE_TEST_SUITE_P(
    Ways, ForkedWorker,
    ::testing::Values(ForkedWorkerCase{"LauncherExits", "exit", ""},
                      ForkedWorkerCase{"LauncherDeletesAndRunsOn", "delete", ""},
                      ForkedWorkerCase{"LauncherIsKilled", "die", ""},
                      ForkedWorkerCase{"ThirdHoldsThenDeletes", "exit", "deletes"},
                      ForkedWorkerCase{"ThirdHoldsThenDiesAndACreateSweeps", "exit", "dies"}),
    [](const auto& info) { return std::string(info.param.label); });

// A process that ends without deleting its blocks and channels leaves
// nothing: at a normal exit at once, and when killed, once another process
// has created a named object.
TEST(SharedMemProcessTest, ObjectsOfAnEndedProcessGo) {
  for (const char* how : {"exit", "die"}) {
    SCOPED_TRACE(how);
    const std::string name = uniqueName("left");
    Child child(helper({"leave-objects", name, how}));
    ASSERT_EQ(child.readLine(), "made");
    child.exitCode();
    if (std::string(how) == "die") {
      // Tests running beside this one create objects too, and any of them
      // may have swept the killed child's already; either way, once one more
      // create has run, none may be left.
      Child other(helper({"create-once", uniqueName("other")}));
      ASSERT_EQ(other.exitCode(), 0);
    }
    for (const std::string& left : objectsNamed(name)) ADD_FAILURE() << "left behind: " << left;
  }
}

// A process that keeps running sweeps too, at a later attach: what a killed
// process left goes without a new process starting.
TEST(SharedMemProcessTest, ObjectsOfAKilledProcessGoAtALaterAttachOfARunningOne) {
  BlockPtr attached = newBlock(uniqueName("running"));
  ASSERT_TRUE(attached->create());
  const std::string name = uniqueName("left");
  Child child(helper({"leave-objects", name, "die"}));
  ASSERT_EQ(child.readLine(), "made");
  child.exitCode();
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!objectsNamed(name).empty() && std::chrono::steady_clock::now() < limit) {
    EXPECT_TRUE(newBlock(uniqueName("again"))->create());
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  for (const std::string& left : objectsNamed(name)) ADD_FAILURE() << "left behind: " << left;
}

}  // namespace
