// Entries per second into a text file that is flushed after every entry:
// zvLogger's TxtAppender on the root logger, and spdlog's file sink on the
// same line, from one and from four threads. Repetitions of the two run in
// random order and the medians are reported, so that both see the same
// machine however its speed drifts.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <zvLogger/zvLogger.h>

#ifdef ZV_BENCH_SPDLOG
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>
#endif

namespace {

std::string benchFile(const char* name) {
  return (std::filesystem::temp_directory_path() / name).string();
}

void BM_zvLogger_TxtAppender(benchmark::State& state) {
  const std::string path = benchFile("zv_bench_logger.log");
  if (state.thread_index() == 0) {
    std::filesystem::remove(path);
    resetLoggers();
    newAppender("TxtAppender", "bench", path.c_str());  // all fields
  }
  int i = 0;
  for (auto _ : state) {
    sendAndDisposeMsg(nullptr, newEventFrm(WARNING, "entry %d of the benchmark", ++i));
  }
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) {
    resetLoggers();
    std::filesystem::remove(path);
  }
}
BENCHMARK(BM_zvLogger_TxtAppender)->Threads(1)->Threads(4)->UseRealTime();

// The parts of one entry: making and deleting the event, then sending it to
// a root logger without appenders (the global lock and the lookup).
void BM_zvLogger_EventOnly(benchmark::State& state) {
  int i = 0;
  for (auto _ : state) delete newEventFrm(WARNING, "entry %d of the benchmark", ++i);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_zvLogger_EventOnly)->Threads(1);

void BM_zvLogger_NoAppender(benchmark::State& state) {
  if (state.thread_index() == 0) resetLoggers();
  int i = 0;
  for (auto _ : state) {
    sendAndDisposeMsg(nullptr, newEventFrm(WARNING, "entry %d of the benchmark", ++i));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_zvLogger_NoAppender)->Threads(1);

#ifdef ZV_BENCH_SPDLOG
std::shared_ptr<spdlog::logger> g_spdlog;

void BM_spdlog_FileSink(benchmark::State& state) {
  const std::string path = benchFile("zv_bench_spdlog.log");
  if (state.thread_index() == 0) {
    std::filesystem::remove(path);
    auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(path);
    g_spdlog = std::make_shared<spdlog::logger>("bench", sink);
    // The same fields: level, thread id, time of day, elapsed time, text.
    g_spdlog->set_pattern("%l:\t[%t]\t%T\t(%o s)\t%v");
    g_spdlog->flush_on(spdlog::level::trace);
  }
  int i = 0;
  for (auto _ : state) g_spdlog->warn("entry {} of the benchmark", ++i);
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) {
    g_spdlog.reset();
    std::filesystem::remove(path);
  }
}
BENCHMARK(BM_spdlog_FileSink)->Threads(1)->Threads(4)->UseRealTime();
#endif

}  // namespace

int main(int argc, char** argv) {
  // Defaults first, so that flags given on the command line override them.
  std::vector<char*> args{argv[0]};
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  char repetitions[] = "--benchmark_repetitions=9";
  char aggregates[] = "--benchmark_report_aggregates_only=true";
  args.insert(args.end(), {interleave, repetitions, aggregates});
  args.insert(args.end(), argv + 1, argv + argc);
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
