// Reading and writing a 10 MB document of nested commands in the flat-ascii
// form, from and to in-memory streams and from a file; beside it, when
// RapidJSON is found, the same values as JSON through the same kind of
// streams and through RapidJSON's own in-memory paths (Parse of a text held
// in memory, Writer into a StringBuffer).
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <zvParser/zvParser.h>

#ifdef ZV_BENCH_RAPIDJSON
#include <rapidjson/document.h>
#include <rapidjson/istreamwrapper.h>
#include <rapidjson/ostreamwrapper.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#endif

namespace {

constexpr size_t kDocumentBytes = 10 * 1024 * 1024;

// Large buffers are taken from the heap and kept there, so that whichever
// benchmark runs first does not pay for fresh pages that later ones reuse.
[[maybe_unused]] const int kHeapSettings = [] {
  mallopt(M_MMAP_THRESHOLD, 256 << 20);
  mallopt(M_TRIM_THRESHOLD, 512 << 20);
  return 0;
}();

// Values whose shortest text has at most six significant digits, so both
// formats write them the same way.
double sample(uint32_t k) { return static_cast<double>(k % 8000) / 8.0; }

ICommand* unit(uint32_t n) {
  ICommand* c = newCommand("unit", ("unit " + std::to_string(n)).c_str());
  double weights[8];
  int32_t ids[8];
  int64_t stamps[4];
  bool flags[4];
  for (uint32_t i = 0; i < 8; ++i) {
    weights[i] = sample(n * 8 + i);
    ids[i] = static_cast<int32_t>(n * 31 + i);
  }
  for (uint32_t i = 0; i < 4; ++i) {
    stamps[i] = int64_t{1700000000000} + n * 4 + i;
    flags[i] = (n + i) % 2 == 0;
  }
  const char* tags[] = {"alpha", "beta gamma", "delta, epsilon"};
  c->addProperty(newDoubleProperty("speed", sample(n)));
  c->addProperty(newInt32Property("count", static_cast<int32_t>(n)));
  c->addProperty(newStringProperty("label", "a label of moderate length"));
  c->addProperty(newBoolProperty("active", n % 3 == 0));
  c->addProperty(newInt64Property("total", -static_cast<int64_t>(n) * 1000003));
  c->addProperty(newDoubleSetProperty("weights", 8, weights));
  c->addProperty(newInt32SetProperty("ids", 8, ids));
  c->addProperty(newStringSetProperty("tags", 3, tags));
  c->addProperty(newBoolSetProperty("flags", 4, flags));
  c->addProperty(newInt64SetProperty("stamps", 4, stamps));
  for (uint32_t p = 0; p < 2; ++p) {
    ICommand* part = newCommand("part", std::to_string(p).c_str());
    part->addProperty(newInt32Property("size", static_cast<int32_t>(n + p)));
    part->addProperty(newDoubleProperty("offset", sample(n + p)));
    part->addProperty(newStringProperty("name", "part name"));
    c->addCommand(part);
  }
  return c;
}

struct Document {
  std::unique_ptr<ICommand> root{newCommand("document", nullptr)};
  std::string text;  // the flat-ascii form of every unit, one after another
  Document() {
    std::unique_ptr<IPreParser> parser(newPreParser("flatAscii", nullptr));
    std::ostringstream out;
    for (uint32_t n = 0; out.tellp() < static_cast<std::streamoff>(kDocumentBytes); ++n) {
      ICommand* c = unit(n);
      root->addCommand(c);
      parser->save(out, c);
    }
    text = out.str();
  }
};

const Document& document() {
  static const Document d;
  return d;
}

void BM_FlatAscii_Write(benchmark::State& state) {
  const Document& d = document();
  std::unique_ptr<IPreParser> parser(newPreParser("flatAscii", nullptr));
  size_t bytes = 0;
  for (auto _ : state) {
    std::ostringstream out;
    for (size_t i = 0; i < d.root->getCommandCount(); ++i) parser->save(out, d.root->getCommand(i));
    bytes += static_cast<size_t>(out.tellp());
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_FlatAscii_Write)->Unit(benchmark::kMillisecond);

void BM_FlatAscii_Read(benchmark::State& state) {
  const Document& d = document();
  std::unique_ptr<IPreParser> parser(newPreParser("flatAscii", nullptr));
  for (auto _ : state) {
    std::istringstream in(d.text);
    std::unique_ptr<ICommand> container(newCommand("document", nullptr));
    if (!parser->loadAll(in, container.get())) state.SkipWithError("loadAll failed");
    benchmark::DoNotOptimize(container);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.text.size()));
}
BENCHMARK(BM_FlatAscii_Read)->Unit(benchmark::kMillisecond);

// The same with one stream refilled in place, so that no 10 MB copy is made
// (and freed) on each run.
void BM_FlatAscii_ReadReused(benchmark::State& state) {
  const Document& d = document();
  std::unique_ptr<IPreParser> parser(newPreParser("flatAscii", nullptr));
  std::istringstream in;
  for (auto _ : state) {
    in.clear();
    in.str(d.text);
    std::unique_ptr<ICommand> container(newCommand("document", nullptr));
    if (!parser->loadAll(in, container.get())) state.SkipWithError("loadAll failed");
    benchmark::DoNotOptimize(container);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.text.size()));
}
BENCHMARK(BM_FlatAscii_ReadReused)->Unit(benchmark::kMillisecond);

// The document as a file, read through a file stream.
class DocumentFile {
 public:
  DocumentFile() {
    char pattern[] = "/tmp/zv-flat-ascii-bench-XXXXXX";
    const int fd = mkstemp(pattern);
    if (fd >= 0) close(fd);
    path_ = pattern;
    std::ofstream(path_, std::ios::binary) << document().text;
  }
  ~DocumentFile() { std::remove(path_.c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

void BM_FlatAscii_ReadFile(benchmark::State& state) {
  const Document& d = document();
  const DocumentFile file;
  std::unique_ptr<IPreParser> parser(newPreParser("flatAscii", nullptr));
  for (auto _ : state) {
    std::ifstream in(file.path());
    std::unique_ptr<ICommand> container(newCommand("document", nullptr));
    if (!parser->loadAll(in, container.get())) state.SkipWithError("loadAll failed");
    benchmark::DoNotOptimize(container);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.text.size()));
}
BENCHMARK(BM_FlatAscii_ReadFile)->Unit(benchmark::kMillisecond);

#ifdef ZV_BENCH_RAPIDJSON

// The same tree as JSON: {"subkind", "value", "properties": {name: value or
// array}, "commands": [...]}.
template <typename Writer>
void writeJson(Writer& w, const ICommand& c) {
  w.StartObject();
  w.Key("subkind");
  w.String(c.getSubkind());
  w.Key("value");
  if (c.getValue() != nullptr) w.String(c.getValue()); else w.Null();
  w.Key("properties");
  w.StartObject();
  for (size_t i = 0; i < c.getPropertyCount(); ++i) {
    const IProperty& p = *c.getProperty(i);
    w.Key(p.getName());
    const int kind = p.getType();
    const bool array = kind == VDOUBLE || kind == VINT || kind == VSTRING || kind == VBOOL || kind == VLONG;
    if (array) w.StartArray();
    for (size_t j = 0; j < p.getCount(); ++j) {
      const void* v = p.getValue(j);
      switch (kind) {
        case DOUBLE: case VDOUBLE: w.Double(*static_cast<const double*>(v)); break;
        case INT: case VINT: w.Int(*static_cast<const int32_t*>(v)); break;
        case LONG: case VLONG: w.Int64(*static_cast<const int64_t*>(v)); break;
        case BOOL: case VBOOL: w.Bool(*static_cast<const unsigned char*>(v) != 0); break;
        default: w.String(static_cast<const char*>(v)); break;
      }
    }
    if (array) w.EndArray();
  }
  w.EndObject();
  w.Key("commands");
  w.StartArray();
  for (size_t i = 0; i < c.getCommandCount(); ++i) writeJson(w, *c.getCommand(i));
  w.EndArray();
  w.EndObject();
}

const std::string& jsonText() {
  static const std::string text = [] {
    std::ostringstream out;
    rapidjson::OStreamWrapper wrapper(out);
    rapidjson::Writer<rapidjson::OStreamWrapper> writer(wrapper);
    const ICommand& root = *document().root;
    writer.StartArray();
    for (size_t i = 0; i < root.getCommandCount(); ++i) writeJson(writer, *root.getCommand(i));
    writer.EndArray();
    return out.str();
  }();
  return text;
}

void BM_RapidJson_Write(benchmark::State& state) {
  const ICommand& root = *document().root;
  size_t bytes = 0;
  for (auto _ : state) {
    std::ostringstream out;
    rapidjson::OStreamWrapper wrapper(out);
    rapidjson::Writer<rapidjson::OStreamWrapper> writer(wrapper);
    writer.StartArray();
    for (size_t i = 0; i < root.getCommandCount(); ++i) writeJson(writer, *root.getCommand(i));
    writer.EndArray();
    out.flush();
    bytes += static_cast<size_t>(out.tellp());
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_RapidJson_Write)->Unit(benchmark::kMillisecond);

// RapidJSON's fastest writing path: its Writer into its own StringBuffer.
void BM_RapidJson_WriteStringBuffer(benchmark::State& state) {
  const ICommand& root = *document().root;
  size_t bytes = 0;
  for (auto _ : state) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.StartArray();
    for (size_t i = 0; i < root.getCommandCount(); ++i) writeJson(writer, *root.getCommand(i));
    writer.EndArray();
    bytes += buffer.GetSize();
    benchmark::DoNotOptimize(buffer.GetString());
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_RapidJson_WriteStringBuffer)->Unit(benchmark::kMillisecond);

void BM_RapidJson_Read(benchmark::State& state) {
  const std::string& text = jsonText();
  for (auto _ : state) {
    std::istringstream in(text);
    rapidjson::IStreamWrapper wrapper(in);
    rapidjson::Document json;
    json.ParseStream(wrapper);
    if (json.HasParseError()) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(json);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_RapidJson_Read)->Unit(benchmark::kMillisecond);

// RapidJSON's fastest reading path: Parse of the text held in memory.
void BM_RapidJson_ParseInMemory(benchmark::State& state) {
  const std::string& text = jsonText();
  for (auto _ : state) {
    rapidjson::Document json;
    json.Parse(text.data(), text.size());
    if (json.HasParseError()) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(json);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_RapidJson_ParseInMemory)->Unit(benchmark::kMillisecond);

#endif  // ZV_BENCH_RAPIDJSON

}  // namespace
