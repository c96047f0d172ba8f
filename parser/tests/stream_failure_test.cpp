// The binary readers and writers and the environment listing on stream
// buffers that throw at every position, as a file buffer does on a read or
// write error: the result is what the bytes before the error give, or the
// failed one; the stream is left bad; no exception leaves the call, also
// with the stream's exception mask set.
#include <chrono>
#include <future>
#include <istream>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <zvParser/environment.h>
#include <zvParser/packer.h>
#include <zvParser/zvParser.h>

#include "failing_stream.h"
#include "tree_text.h"

namespace {

using CommandPtr = std::unique_ptr<ICommand>;
using PropertyPtr = std::unique_ptr<IProperty>;

constexpr std::ios::iostate kEveryState = std::ios::badbit | std::ios::failbit | std::ios::eofbit;

// A stream on a buffer that fails as given; with `mask` set, the stream also
// throws as a caller's exception mask makes it.
struct FailingInput {
  FailingInput(const std::string& text, size_t failAt, bool mask) : buffer(text, failAt), stream(&buffer) {
    if (mask) stream.exceptions(kEveryState);
  }
  FailingReadBuffer buffer;
  std::istream stream;
};

struct FailingOutput {
  FailingOutput(size_t capacity, bool mask) : buffer(capacity), stream(&buffer) {
    if (mask) stream.exceptions(std::ios::badbit | std::ios::failbit);
  }
  FailingWriteBuffer buffer;
  std::ostream stream;
};

CommandPtr sample() {
  CommandPtr command(newCommand("motor", "front"));
  command->addProperty(newDoubleProperty("speed", 2.5));
  const char* const names[] = {"a", nullptr, "ccc"};
  command->addProperty(newStringSetProperty("names", 3, names));
  const int64_t ticks[] = {1, int64_t{1} << 40};
  command->addProperty(newInt64SetProperty("ticks", 2, ticks));
  ICommand* child = newCommand("wheel", nullptr);
  child->addProperty(newBoolProperty("driven", true));
  command->addCommand(child);
  return command;
}

std::string recordOf(const ICommand* command) {
  std::ostringstream out;
  EXPECT_TRUE(packCommand(&out, command));
  return out.str();
}

TEST(BinaryStreamFailure, ReadErrorAtEveryByte) {
  const CommandPtr command = sample();
  const std::string record = recordOf(command.get());
  const std::string twice = record + record;
  std::ostringstream propertyOut;
  ASSERT_TRUE(packProperty(&propertyOut, command->getProperty(1)));
  const std::string propertyRecord = propertyOut.str();
  std::unique_ptr<IPreParser> binary(newPreParser("flatBinary", nullptr));
  for (const bool mask : {false, true}) {
    for (size_t failAt = 0; failAt <= twice.size(); ++failAt) {
      SCOPED_TRACE("read error after " + std::to_string(failAt) + " bytes, mask " + std::to_string(mask));
      // What the same bytes give when the stream simply ends there.
      std::istringstream cut(twice.substr(0, failAt));
      const CommandPtr expected(unpackCommand(&cut));

      FailingInput in(twice, failAt, mask);
      ICommand* read = nullptr;
      EXPECT_NO_THROW(read = unpackCommand(&in.stream));
      const CommandPtr got(read);
      EXPECT_EQ(treeText(got.get()), treeText(expected.get()));
      if (failAt < record.size()) {
        EXPECT_TRUE(in.stream.bad());
      }

      FailingInput loadIn(twice, failAt, mask);
      CommandPtr viaLoad;
      EXPECT_NO_THROW(viaLoad.reset(binary->load(loadIn.stream)));
      EXPECT_EQ(treeText(viaLoad.get()), treeText(expected.get()));

      FailingInput allIn(twice, failAt, mask);
      CommandPtr container(newCommand(nullptr, nullptr));
      bool result = false;
      EXPECT_NO_THROW(result = binary->loadAll(allIn.stream, container.get()));
      EXPECT_EQ(result, expected != nullptr);
      if (expected != nullptr) {
        ASSERT_GE(container->getCommandCount(), 1u);
        EXPECT_EQ(treeText(container->getCommand(0)), treeText(expected.get()));
      }

      FailingInput classIn(twice, failAt, mask);
      ICommand* unpacked = nullptr;
      bool unpackedOk = false;
      mrs::ZvCmdUnpacker unpacker(&classIn.stream);
      EXPECT_NO_THROW(unpackedOk = unpacker.unpack(unpacked));
      const CommandPtr owned(unpacked);
      EXPECT_EQ(unpackedOk, expected != nullptr);
      EXPECT_EQ(treeText(owned.get()), treeText(expected.get()));

      if (failAt <= propertyRecord.size()) {
        std::istringstream cutProperty(propertyRecord.substr(0, failAt));
        const PropertyPtr expectedProperty(unpackProperty(&cutProperty));
        FailingInput propertyIn(propertyRecord, failAt, mask);
        IProperty* property = nullptr;
        EXPECT_NO_THROW(property = unpackProperty(&propertyIn.stream));
        const PropertyPtr gotProperty(property);
        EXPECT_EQ(gotProperty == nullptr, expectedProperty == nullptr);
      }
    }
  }
}

// Each primitive reader on a buffer that throws at each of its bytes.
TEST(BinaryStreamFailure, PrimitiveReadersAtEveryByte) {
  std::ostringstream out;
  mrs::ZvPacker packer(&out);
  const double doubles[] = {1.5, 2.5, 3.5};
  const bool bools[] = {true, false};
  packer.packDoubleArray(doubles, 3);
  packer.packBoolArray(bools, 2);
  packer.packString("some text");
  packer.packInt64(int64_t{1} << 40);
  const std::string bytes = out.str();
  for (const bool mask : {false, true}) {
    for (size_t failAt = 0; failAt < bytes.size(); ++failAt) {
      SCOPED_TRACE("read error after " + std::to_string(failAt) + " bytes, mask " + std::to_string(mask));
      FailingInput in(bytes, failAt, mask);
      mrs::ZvUnpacker unpacker(&in.stream);
      double* readDoubles = nullptr;
      bool* readBools = nullptr;
      char* text = nullptr;
      int64_t value = 0;
      int32_t count = -1;
      bool ok = true;
      EXPECT_NO_THROW({
        ok = unpacker.unpackDoubleArray(readDoubles, count) && ok;
        ok = unpacker.unpackBoolArray(readBools, count) && ok;
        ok = unpacker.unpackString(text) && ok;
        ok = unpacker.unpackInt64(value) && ok;
      });
      EXPECT_FALSE(ok);
      EXPECT_TRUE(in.stream.bad());
      delete[] readDoubles;
      delete[] readBools;
      delete[] text;
    }
  }
}

// Writers on a buffer that takes a few bytes, then throws: false, the stream
// bad, and what reached the buffer is the start of the record. The writers
// do not flush, so the error must come before the record's last bytes,
// which the buffer would hold unwritten.
TEST(BinaryStreamFailure, WriteErrorAtEveryByte) {
  const CommandPtr command = sample();
  const std::string record = recordOf(command.get());
  std::unique_ptr<IPreParser> binary(newPreParser("flatBinary", nullptr));
  constexpr size_t kHeldByTheBuffer = 8;
  for (const bool mask : {false, true}) {
    for (size_t capacity = 0; capacity + kHeldByTheBuffer <= record.size(); ++capacity) {
      SCOPED_TRACE("write error after " + std::to_string(capacity) + " bytes, mask " + std::to_string(mask));
      FailingOutput out(capacity, mask);
      bool result = true;
      EXPECT_NO_THROW(result = packCommand(&out.stream, command.get()));
      EXPECT_FALSE(result);
      EXPECT_TRUE(out.stream.bad());
      EXPECT_EQ(out.buffer.written(), record.substr(0, out.buffer.written().size()));

      FailingOutput saveOut(capacity, mask);
      result = true;
      EXPECT_NO_THROW(result = binary->save(saveOut.stream, command.get()));
      EXPECT_FALSE(result);
      EXPECT_TRUE(saveOut.stream.bad());

      FailingOutput classOut(capacity, mask);
      mrs::ZvCmdPacker packer(&classOut.stream);
      result = true;
      EXPECT_NO_THROW(result = packer.pack(command.get()));
      EXPECT_FALSE(result);
      EXPECT_NO_THROW(packer.packString("more"));
      EXPECT_NO_THROW(packer.packInt32(4));
      EXPECT_TRUE(classOut.stream.bad());
    }
  }
}

// The listing ends where the stream fails, the stream is left bad, and the
// environment's mutex is free again.
TEST(EnvironmentStreamFailure, ListingWriteErrorAtEveryByte) {
  CommandPtr settings(newCommand(nullptr, nullptr));
  ICommand* global = newCommand("............SET", nullptr);
  global->addProperty(newInt32Property("power", 3));
  global->addProperty(newStringProperty("label", "text"));
  settings->addCommand(global);
  ICommand* section = newCommand("............motor", "front");
  section->addProperty(newDoubleProperty("speed", 2.5));
  settings->addCommand(section);
  const std::unique_ptr<sys::IEnvironment> environment(newEnvironmentFromCmd(settings.get()));
  ASSERT_NE(environment, nullptr);
  std::ostringstream whole;
  environment->print(whole);
  const std::string listing = whole.str();
  for (const bool mask : {false, true}) {
    for (size_t capacity = 0; capacity < listing.size(); ++capacity) {
      SCOPED_TRACE("write error after " + std::to_string(capacity) + " bytes, mask " + std::to_string(mask));
      FailingOutput out(capacity, mask);
      EXPECT_NO_THROW(environment->print(out.stream));
      EXPECT_TRUE(out.stream.bad());
      EXPECT_EQ(out.buffer.written(), listing.substr(0, out.buffer.written().size()));
      auto other = std::async(std::launch::async, [&] { return environment->get("power", nullptr, nullptr); });
      ASSERT_EQ(other.wait_for(std::chrono::seconds(10)), std::future_status::ready);
      EXPECT_NE(other.get(), nullptr);
    }
  }
}

}  // namespace
