// Packing and unpacking command records in memory, beside memcpy of the same
// bytes: a record of large numeric arrays, and one of many small properties.
// Then building a command by find-then-add, with ordinary names and with
// names crafted to collide under an unkeyed hash, beside a std::multimap doing
// the same work, and an environment of many values.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <istream>
#include <map>
#include <memory>
#include <ostream>
#include <streambuf>
#include <sstream>
#include <string>
#include <vector>

#include <zvParser/environment.h>
#include <zvParser/packing.h>
#include <zvParser/zvParser.h>

#include "crafted_names.h"

namespace {

// A stream buffer over fixed memory, rewound before each pass, so that
// neither side pays for a growing string.
class MemoryBuf : public std::streambuf {
 public:
  explicit MemoryBuf(std::vector<char>& memory) : memory_(memory) {}
  void rewindForWriting() { setp(memory_.data(), memory_.data() + memory_.size()); }
  void rewindForReading(size_t size) { setg(memory_.data(), memory_.data(), memory_.data() + size); }
  size_t written() const { return static_cast<size_t>(pptr() - pbase()); }

 private:
  std::vector<char>& memory_;
};

std::unique_ptr<ICommand> largeArrays() {
  constexpr size_t kCount = 1 << 20;
  std::vector<double> doubles(kCount, 1.25);
  std::vector<int64_t> longs(kCount, -5);
  std::vector<int32_t> ints(kCount, 9);
  std::unique_ptr<ICommand> command(newCommand("arrays", nullptr));
  command->addProperty(newDoubleSetProperty("doubles", kCount, doubles.data()));
  command->addProperty(newInt64SetProperty("longs", kCount, longs.data()));
  command->addProperty(newInt32SetProperty("ints", kCount, ints.data()));
  return command;
}

std::unique_ptr<ICommand> manySmall() {
  std::unique_ptr<ICommand> command(newCommand("settings", "many"));
  for (int i = 0; i < 25000; ++i) {
    command->addProperty(newInt32Property("count", i));
    command->addProperty(newDoubleProperty("ratio", i * 0.5));
    command->addProperty(newStringProperty("label", "value"));
    command->addProperty(newBoolProperty("flag", (i & 1) != 0));
  }
  return command;
}

// The same properties spread over sub-commands of ten, as settings files and
// messages hold them.
std::unique_ptr<ICommand> manySmallNested() {
  std::unique_ptr<ICommand> command(newCommand("settings", "many"));
  for (int i = 0; i < 10000; ++i) {
    ICommand* group = newCommand("group", nullptr);
    for (int j = 0; j < 10; j += 4) {
      group->addProperty(newInt32Property("count", i));
      group->addProperty(newDoubleProperty("ratio", i * 0.5));
      group->addProperty(newStringProperty("label", "value"));
      group->addProperty(newBoolProperty("flag", (i & 1) != 0));
    }
    command->addCommand(group);
  }
  return command;
}

using Maker = std::unique_ptr<ICommand> (*)();

size_t recordSize(const ICommand* command) {
  std::ostringstream out;
  packCommand(&out, command);
  return out.str().size();
}

void BM_Pack(benchmark::State& state, Maker make) {
  const auto command = make();
  std::vector<char> memory(recordSize(command.get()));
  MemoryBuf buf(memory);
  std::ostream out(&buf);
  for (auto _ : state) {
    buf.rewindForWriting();
    benchmark::DoNotOptimize(packCommand(&out, command.get()));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * memory.size()));
}

void BM_Unpack(benchmark::State& state, Maker make) {
  const auto command = make();
  std::vector<char> memory(recordSize(command.get()));
  MemoryBuf buf(memory);
  std::ostream out(&buf);
  buf.rewindForWriting();
  packCommand(&out, command.get());
  std::istream in(&buf);
  for (auto _ : state) {
    buf.rewindForReading(memory.size());
    in.clear();
    std::unique_ptr<ICommand> back(unpackCommand(&in));
    benchmark::DoNotOptimize(back.get());
    // Freeing the tree is the caller's business, not unpacking.
    state.PauseTiming();
    back.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * memory.size()));
}

// The floor: copying the same number of bytes.
void BM_Memcpy(benchmark::State& state, Maker make) {
  const size_t size = recordSize(make().get());
  std::vector<char> from(size, 1), to(size);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), size);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

// The same record read from a file, whose buffer holds a few kilobytes at a
// time: storage for a large value grows as its bytes arrive.
void BM_UnpackFromFile(benchmark::State& state, Maker make) {
  const auto command = make();
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("zv_bench_record_" + std::to_string(reinterpret_cast<uintptr_t>(&state)));
  {
    std::ofstream out(path, std::ios::binary);
    packCommand(&out, command.get());
  }
  for (auto _ : state) {
    std::ifstream in(path, std::ios::binary);
    std::unique_ptr<ICommand> back(unpackCommand(&in));
    benchmark::DoNotOptimize(back.get());
    state.PauseTiming();
    back.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * std::filesystem::file_size(path)));
  std::filesystem::remove(path);
}

BENCHMARK_CAPTURE(BM_Pack, large_arrays, largeArrays)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Unpack, large_arrays, largeArrays)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_UnpackFromFile, large_arrays, largeArrays)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Memcpy, large_arrays, largeArrays)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Pack, many_small, manySmall)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Unpack, many_small, manySmall)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_UnpackFromFile, many_small, manySmall)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Memcpy, many_small, manySmall)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Pack, many_small_nested, manySmallNested)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Unpack, many_small_nested, manySmallNested)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Memcpy, many_small_nested, manySmallNested)->Unit(benchmark::kMillisecond);

// Distinct names in a scattered order, as settings arrive from a file.
std::vector<std::string> scatteredNames(size_t count) {
  std::vector<std::string> names;
  names.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    const uint64_t scattered = (i * 2654435761u) % 1000003u;
    names.push_back("setting." + std::to_string(scattered) + ".Value");
  }
  return names;
}

using NameMaker = std::vector<std::string> (*)(size_t);

// What IEnvironment::set does to a container: look the name up ignoring
// case, and add a new property when it is not there.
void BM_FindThenAdd(benchmark::State& state, NameMaker makeNames) {
  const auto names = makeNames(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    std::unique_ptr<ICommand> command(newCommand(nullptr, nullptr));
    for (const std::string& name : names) {
      if (command->findProperty(name.c_str(), 0, false) == nullptr) {
        command->addProperty(newInt32Property(name.c_str(), 1));
      }
    }
    benchmark::DoNotOptimize(command.get());
    state.PauseTiming();
    command.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * names.size()));
}

// The peer: the same properties in a list with a std::multimap over their
// names, ordered with A-Z folded.
struct FoldedLess {
  bool operator()(const char* a, const char* b) const {
    for (;; ++a, ++b) {
      unsigned char x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
      if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
      if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
      if (x != y) return x < y;
      if (x == 0) return false;
    }
  }
};

void BM_MultimapFindThenAdd(benchmark::State& state) {
  const auto names = scatteredNames(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    std::vector<std::unique_ptr<IProperty>> list;
    std::multimap<const char*, IProperty*, FoldedLess> index;
    for (const std::string& name : names) {
      if (index.find(name.c_str()) == index.end()) {
        list.emplace_back(newInt32Property(name.c_str(), 1));
        index.emplace(list.back()->getName(), list.back().get());
      }
    }
    benchmark::DoNotOptimize(list.data());
    state.PauseTiming();
    index.clear();
    list.clear();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * names.size()));
}

// One command that sets every value globally.
void BM_EnvironmentFromCmd(benchmark::State& state) {
  const auto names = scatteredNames(static_cast<size_t>(state.range(0)));
  std::unique_ptr<ICommand> source(newCommand(nullptr, nullptr));
  ICommand* settings = newCommand("environment.SET", nullptr);
  for (size_t i = 0; i < names.size(); ++i) {
    settings->addProperty(newInt32Property(names[i].c_str(), static_cast<int32_t>(i)));
  }
  source->addCommand(settings);
  for (auto _ : state) {
    std::unique_ptr<sys::IEnvironment> environment(newEnvironmentFromCmd(source.get()));
    benchmark::DoNotOptimize(environment.get());
    state.PauseTiming();
    environment.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * names.size()));
}

// Each size runs the command with ordinary names, then with crafted ones, then
// the multimap, so that all three see the same load on a shared machine.
BENCHMARK_CAPTURE(BM_FindThenAdd, ordinary, scatteredNames)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FindThenAdd, crafted, zvtest::namesOfOneUnkeyedState)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MultimapFindThenAdd)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FindThenAdd, ordinary, scatteredNames)->Arg(40000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FindThenAdd, crafted, zvtest::namesOfOneUnkeyedState)->Arg(40000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MultimapFindThenAdd)->Arg(40000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FindThenAdd, ordinary, scatteredNames)->Arg(160000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FindThenAdd, crafted, zvtest::namesOfOneUnkeyedState)->Arg(160000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MultimapFindThenAdd)->Arg(160000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EnvironmentFromCmd)->Arg(320000)->Unit(benchmark::kMillisecond);

}  // namespace
