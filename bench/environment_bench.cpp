// Environments built from many commands, each setting a value in a new section
// of one kind: the time should grow about linearly with the number of
// sections (goal: 8,000 in under 0.25 s).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include <zvParser/environment.h>
#include <zvParser/zvParser.h>

namespace {

// A container of `count` commands, the i-th setting power = i in the section
// motor named unit<i>.
std::unique_ptr<ICommand> sectionCommands(int64_t count) {
  std::unique_ptr<ICommand> container(newCommand(nullptr, nullptr));
  for (int64_t i = 0; i < count; ++i) {
    const std::string name = "unit" + std::to_string(i);
    ICommand* command = newCommand("............motor", name.c_str());
    command->addProperty(newInt32Property("power", static_cast<int32_t>(i)));
    container->addCommand(command);
  }
  return container;
}

void BM_SectionsOfOneKind(benchmark::State& state) {
  const std::unique_ptr<ICommand> container = sectionCommands(state.range(0));
  for (auto _ : state) {
    std::unique_ptr<sys::IEnvironment> environment(newEnvironmentFromCmd(container.get()));
    benchmark::DoNotOptimize(environment.get());
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_SectionsOfOneKind)
    ->Arg(1000)
    ->Arg(2000)
    ->Arg(4000)
    ->Arg(8000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace
