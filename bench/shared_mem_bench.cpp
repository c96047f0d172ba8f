// Create plus delete of a shared memory block beside the raw calls beneath
// it, with /dev/shm holding many other blocks and the records of many live
// processes. A block is two shared-memory objects, its mapping (size + 8
// bytes) and its mutex; the raw path makes and removes the same two with
// shm_open, ftruncate, posix_fallocate, mmap, munmap, close and shm_unlink.
//
// Arguments: the blocks this process holds meanwhile, and the other
// processes that hold one block each (each keeps a process record). Each
// benchmark iteration is one round: the raw path, then the block, each
// kOperationsPerRound times; the counters are the medians of the rounds
// ("raw_us", "block_us") and of their per-round ratios ("ratio").
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <zvSystem/zvSystem.h>

#include "median.h"

extern char** environ;

namespace {

using zvbench::median;

const char kHold[] = "--hold";
constexpr size_t kBlockSize = 4096;
constexpr int kOperationsPerRound = 200;
constexpr int kWritable = 4;

// One object made and removed as the layer does it at the bottom.
bool rawObject(const std::string& name, size_t size) {
  const int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = ftruncate(fd, static_cast<off_t>(size)) == 0 && posix_fallocate(fd, 0, static_cast<off_t>(size)) == 0;
  void* view = ok ? mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
  if (view != MAP_FAILED) {
    static_cast<char*>(view)[0] = 1;
    munmap(view, size);
  } else {
    ok = false;
  }
  close(fd);
  shm_unlink(name.c_str());
  return ok;
}

bool rawBlock(const std::string& name) {
  return rawObject("/zvbench-raw-map." + name, kBlockSize + 8) &&
         rawObject("/zvbench-raw-mtx." + name, sizeof(pthread_mutex_t));
}

bool block(const std::string& name) {
  std::unique_ptr<sys::ipc::ISharedMem> memory(zvNewSharedMem(name.c_str(), kBlockSize, kWritable));
  return memory->create() && memory->write("x", 1, 0) == 1;
}

// Another process holding one block until its input closes.
struct Holder {
  pid_t pid = -1;
  int input = -1;
};

Holder spawnHolder(const std::string& name) {
  Holder holder;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return holder;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
  char* argv[] = {const_cast<char*>("/proc/self/exe"), const_cast<char*>(kHold), const_cast<char*>(name.c_str()),
                  nullptr};
  if (posix_spawn(&holder.pid, argv[0], &actions, nullptr, argv, environ) != 0) holder.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  close(fds[0]);
  holder.input = fds[1];
  return holder;
}

int hold(const char* name) {
  std::unique_ptr<sys::ipc::ISharedMem> memory(zvNewSharedMem(name, kBlockSize, kWritable));
  if (!memory->create()) return 1;
  char c;
  while (read(0, &c, 1) > 0) {
  }
  return 0;
}

void BM_CreateDelete(benchmark::State& state) {
  const int blocks = static_cast<int>(state.range(0));
  const int processes = static_cast<int>(state.range(1));
  // Each block held keeps two descriptors open.
  const rlim_t needed = static_cast<rlim_t>(2 * blocks + 256);
  rlimit files;
  getrlimit(RLIMIT_NOFILE, &files);
  if (files.rlim_max < needed) {
    const rlimit raised = {needed, needed};
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) files = raised;
  }
  files.rlim_cur = files.rlim_max;
  setrlimit(RLIMIT_NOFILE, &files);
  if (files.rlim_cur < needed) {
    state.SkipWithError("too few descriptors allowed for the blocks held");
    return;
  }
  const std::string prefix = "zvbench-" + std::to_string(getpid()) + "-";
  std::vector<std::unique_ptr<sys::ipc::ISharedMem>> held;
  for (int i = 0; i < blocks; ++i) {
    held.emplace_back(zvNewSharedMem((prefix + "held-" + std::to_string(i)).c_str(), kBlockSize, kWritable));
    if (!held.back()->create()) {
      state.SkipWithError("could not make the blocks held");
      return;
    }
  }
  std::vector<Holder> holders;
  for (int i = 0; i < processes; ++i) holders.push_back(spawnHolder(prefix + "other-" + std::to_string(i)));
  // The holders' blocks exist once each has made its record and block.
  for (int i = 0; i < processes; ++i) {
    const std::string object = "/dev/shm/zv.mtx." + prefix + "other-" + std::to_string(i) + "_mtx";
    struct stat status;
    for (int wait = 0; wait < 10000 && stat(object.c_str(), &status) != 0; ++wait) usleep(1000);
  }

  std::vector<double> raws, blocksTimed, ratios;
  int round = 0;
  bool ok = true;
  for (auto _ : state) {
    const std::string name = prefix + std::to_string(round++);
    const auto began = std::chrono::steady_clock::now();
    for (int i = 0; i < kOperationsPerRound; ++i) ok = rawBlock(name) && ok;
    const auto between = std::chrono::steady_clock::now();
    for (int i = 0; i < kOperationsPerRound; ++i) ok = block(name) && ok;
    const auto ended = std::chrono::steady_clock::now();
    const double raw = std::chrono::duration<double, std::micro>(between - began).count() / kOperationsPerRound;
    const double made = std::chrono::duration<double, std::micro>(ended - between).count() / kOperationsPerRound;
    raws.push_back(raw);
    blocksTimed.push_back(made);
    ratios.push_back(made / raw);
  }
  if (!ok) state.SkipWithError("a create failed");
  state.counters["raw_us"] = median(raws);
  state.counters["block_us"] = median(blocksTimed);
  state.counters["ratio"] = median(ratios);

  for (Holder& holder : holders) {
    close(holder.input);
    if (holder.pid > 0) waitpid(holder.pid, nullptr, 0);
  }
}
BENCHMARK(BM_CreateDelete)
    ->Args({0, 0})
    ->Args({1000, 20})
    ->Args({9000, 100})
    ->Iterations(15)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], kHold) == 0) return hold(argv[2]);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
