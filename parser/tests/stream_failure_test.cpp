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

      FailingReadBuffer one(twice, failAt);
      std::istream in(&one);
      if (mask) in.exceptions(kEveryState);
      ICommand* read = nullptr;
      EXPECT_NO_THROW(read = unpackCommand(&in));
      const CommandPtr got(read);
      EXPECT_EQ(treeText(got.get()), treeText(expected.get()));
      if (failAt < record.size()) {
        EXPECT_TRUE(in.bad());
      }

      FailingReadBuffer loaded(twice, failAt);
      std::istream loadIn(&loaded);
      if (mask) loadIn.exceptions(kEveryState);
      CommandPtr viaLoad;
      EXPECT_NO_THROW(viaLoad.reset(binary->load(loadIn)));
      EXPECT_EQ(treeText(viaLoad.get()), treeText(expected.get()));

      FailingReadBuffer all(twice, failAt);
      std::istream allIn(&all);
      if (mask) allIn.exceptions(kEveryState);
      CommandPtr container(newCommand(nullptr, nullptr));
      bool result = false;
      EXPECT_NO_THROW(result = binary->loadAll(allIn, container.get()));
      EXPECT_EQ(result, expected != nullptr);
      if (expected != nullptr) {
        ASSERT_GE(container->getCommandCount(), 1u);
        EXPECT_EQ(treeText(container->getCommand(0)), treeText(expected.get()));
      }

      FailingReadBuffer classBuffer(twice, failAt);
      std::istream classIn(&classBuffer);
      if (mask) classIn.exceptions(kEveryState);
      ICommand* unpacked = nullptr;
      bool unpackedOk = false;
      mrs::ZvCmdUnpacker unpacker(&classIn);
      EXPECT_NO_THROW(unpackedOk = unpacker.unpack(unpacked));
      const CommandPtr owned(unpacked);
      EXPECT_EQ(unpackedOk, expected != nullptr);
      EXPECT_EQ(treeText(owned.get()), treeText(expected.get()));

      if (failAt <= propertyRecord.size()) {
        std::istringstream cutProperty(propertyRecord.substr(0, failAt));
        const PropertyPtr expectedProperty(unpackProperty(&cutProperty));
        FailingReadBuffer propertyBuffer(propertyRecord, failAt);
        std::istream propertyIn(&propertyBuffer);
        if (mask) propertyIn.exceptions(kEveryState);
        IProperty* property = nullptr;
        EXPECT_NO_THROW(property = unpackProperty(&propertyIn));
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
      FailingReadBuffer buffer(bytes, failAt);
      std::istream in(&buffer);
      if (mask) in.exceptions(kEveryState);
      mrs::ZvUnpacker unpacker(&in);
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
      EXPECT_TRUE(in.bad());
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
      FailingWriteBuffer packed(capacity);
      std::ostream out(&packed);
      if (mask) out.exceptions(std::ios::badbit | std::ios::failbit);
      bool result = true;
      EXPECT_NO_THROW(result = packCommand(&out, command.get()));
      EXPECT_FALSE(result);
      EXPECT_TRUE(out.bad());
      EXPECT_EQ(packed.written(), record.substr(0, packed.written().size()));

      FailingWriteBuffer saved(capacity);
      std::ostream saveOut(&saved);
      if (mask) saveOut.exceptions(std::ios::badbit | std::ios::failbit);
      result = true;
      EXPECT_NO_THROW(result = binary->save(saveOut, command.get()));
      EXPECT_FALSE(result);
      EXPECT_TRUE(saveOut.bad());

      FailingWriteBuffer classBuffer(capacity);
      std::ostream classOut(&classBuffer);
      if (mask) classOut.exceptions(std::ios::badbit | std::ios::failbit);
      mrs::ZvCmdPacker packer(&classOut);
      result = true;
      EXPECT_NO_THROW(result = packer.pack(command.get()));
      EXPECT_FALSE(result);
      EXPECT_NO_THROW(packer.packString("more"));
      EXPECT_NO_THROW(packer.packInt32(4));
      EXPECT_TRUE(classOut.bad());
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
      FailingWriteBuffer printed(capacity);
      std::ostream out(&printed);
      if (mask) out.exceptions(std::ios::badbit | std::ios::failbit);
      EXPECT_NO_THROW(environment->print(out));
      EXPECT_TRUE(out.bad());
      EXPECT_EQ(printed.written(), listing.substr(0, printed.written().size()));
      auto other = std::async(std::launch::async, [&] { return environment->get("power", nullptr, nullptr); });
      ASSERT_EQ(other.wait_for(std::chrono::seconds(10)), std::future_status::ready);
      EXPECT_NE(other.get(), nullptr);
    }
  }
}

}  // namespace
