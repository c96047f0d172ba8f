// Command and property records: exact bytes, round trips, and input that a
// file or another process may hand over.
#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <zvParser/packing.h>
#include <zvParser/zvParser.h>

#include "binary_test_support.h"
#include "failing_stream.h"
#include "input_buffers.h"

namespace {

using zvtest::bytes;
using zvtest::hex;

using CommandPtr = std::unique_ptr<ICommand>;
using zvtest::runGo;
using PropertyPtr = std::unique_ptr<IProperty>;

const char kRunGo[] =
    "61 76 08 00 00 00 49 43 6f 6d 6d 61 6e 64 62 "
    "76 03 00 00 00 72 75 6e 76 02 00 00 00 67 6f "
    "71 01 00 00 00 71 00 00 00 00 "
    "61 76 09 00 00 00 49 50 72 6f 70 65 72 74 79 62 "
    "76 05 00 00 00 63 6f 75 6e 74 71 01 00 00 00 71 2a 00 00 00";

std::string packed(const ICommand* command) {
  std::ostringstream out;
  EXPECT_TRUE(packCommand(&out, command));
  return out.str();
}

std::string packed(const IProperty* property) {
  std::ostringstream out;
  EXPECT_TRUE(packProperty(&out, property));
  return out.str();
}

CommandPtr unpacked(const std::string& data) {
  std::istringstream in(data);
  return CommandPtr(unpackCommand(&in));
}

std::string text(const char* s) { return s == nullptr ? "<null>" : s; }

void expectSameProperty(const IProperty* a, const IProperty* b) {
  ASSERT_EQ(a->getType(), b->getType());
  EXPECT_STREQ(a->getName(), b->getName());
  ASSERT_EQ(a->getCount(), b->getCount());
  for (size_t i = 0; i < a->getCount(); ++i) {
    const void* x = a->getValue(i);
    const void* y = b->getValue(i);
    switch (a->getType()) {
      case STRING:
      case VSTRING:
        EXPECT_EQ(text(static_cast<const char*>(x)), text(static_cast<const char*>(y)));
        break;
      case DOUBLE:
      case VDOUBLE:
      case LONG:
      case VLONG:
        EXPECT_EQ(std::memcmp(x, y, 8), 0);
        break;
      case INT:
      case VINT:
        EXPECT_EQ(std::memcmp(x, y, 4), 0);
        break;
      default:
        EXPECT_EQ(*static_cast<const unsigned char*>(x), *static_cast<const unsigned char*>(y));
    }
  }
}

void expectSameCommand(const ICommand* a, const ICommand* b) {
  EXPECT_EQ(text(a->getSubkind()), text(b->getSubkind()));
  EXPECT_EQ(text(a->getValue()), text(b->getValue()));
  ASSERT_EQ(a->getPropertyCount(), b->getPropertyCount());
  ASSERT_EQ(a->getCommandCount(), b->getCommandCount());
  for (size_t i = 0; i < a->getPropertyCount(); ++i) expectSameProperty(a->getProperty(i), b->getProperty(i));
  for (size_t i = 0; i < a->getCommandCount(); ++i) {
    EXPECT_EQ(b->getCommand(i)->getParent(), b);
    expectSameCommand(a->getCommand(i), b->getCommand(i));
  }
}

TEST(CommandRecord, WorkedExampleByteForByte) {
  CommandPtr command = runGo();
  EXPECT_EQ(hex(packed(command.get())), hex(bytes(kRunGo)));
  CommandPtr back = unpacked(bytes(kRunGo));
  ASSERT_NE(back, nullptr);
  expectSameCommand(command.get(), back.get());
}

TEST(CommandRecord, WithoutPropertyIsTheFirstFortyBytes) {
  CommandPtr command(newCommand("run", "go"));
  std::string expected = bytes(kRunGo).substr(0, 40);
  expected[31] = 0;
  EXPECT_EQ(hex(packed(command.get())), hex(expected));
}

TEST(CommandRecord, NullAndEmptyTextsReadBackAsNull) {
  CommandPtr nulls(newCommand(nullptr, nullptr));
  EXPECT_EQ(hex(packed(nulls.get()).substr(15, 10)), "76 00 00 00 00 76 00 00 00 00");
  CommandPtr empty(newCommand("", ""));
  for (const ICommand* command : {nulls.get(), empty.get()}) {
    CommandPtr back = unpacked(packed(command));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->getSubkind(), nullptr);
    EXPECT_EQ(back->getValue(), nullptr);
  }
}

TEST(PropertyRecord, StringArrayWithANullEntry) {
  const char* entries[] = {"a", nullptr, "bc"};
  PropertyPtr property(newStringSetProperty("s", 3, entries));
  const std::string record = packed(property.get());
  EXPECT_EQ(hex(record.substr(record.size() - 23)),
            "71 03 00 00 00 76 01 00 00 00 61 76 00 00 00 00 76 02 00 00 00 62 63");
  std::istringstream in(record);
  PropertyPtr back(unpackProperty(&in));
  ASSERT_NE(back, nullptr);
  expectSameProperty(property.get(), back.get());
  EXPECT_EQ(back->getValue(1), nullptr);
}

TEST(PropertyRecord, EmptyDoubleArray) {
  PropertyPtr property(newDoubleSetProperty("v", 0, nullptr));
  const std::string record = packed(property.get());
  EXPECT_EQ(hex(record.substr(record.size() - 5)), "78 00 00 00 00");
  std::istringstream in(record);
  PropertyPtr back(unpackProperty(&in));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->getType(), VDOUBLE);
  EXPECT_EQ(back->getCount(), 0u);
}

TEST(PropertyRecord, EveryKindRoundTrips) {
  const double doubles[] = {1.5, -0.0, 1e300};
  const int32_t ints[] = {INT32_MIN, 0, INT32_MAX};
  const char* texts[] = {"x", "", "yz"};
  const bool bools[] = {true, false};
  const int64_t longs[] = {INT64_MIN, (int64_t{1} << 40) + 5};
  PropertyPtr properties[] = {
      PropertyPtr(newDoubleProperty("d", 0.1)),
      PropertyPtr(newInt32Property("i", -7)),
      PropertyPtr(newStringProperty("s", "text with\nnewline")),
      PropertyPtr(newBoolProperty("b", true)),
      PropertyPtr(newDoubleSetProperty("vd", 3, doubles)),
      PropertyPtr(newInt32SetProperty("vi", 3, ints)),
      PropertyPtr(newStringSetProperty("vs", 3, texts)),
      PropertyPtr(newBoolSetProperty("vb", 2, bools)),
      PropertyPtr(newInt64Property("l", INT64_MAX)),
      PropertyPtr(newInt64SetProperty("vl", 2, longs)),
  };
  for (const PropertyPtr& property : properties) {
    SCOPED_TRACE(property->getName());
    std::istringstream in(packed(property.get()));
    PropertyPtr back(unpackProperty(&in));
    ASSERT_NE(back, nullptr);
    if (property->getType() == VSTRING) {
      // An empty element comes back as null.
      EXPECT_EQ(back->getValue(1), nullptr);
      EXPECT_STREQ(static_cast<const char*>(back->getValue(2)), "yz");
    } else {
      expectSameProperty(property.get(), back.get());
    }
  }
}

TEST(PropertyRecord, BoolByteOtherThanZeroOrOneIsWrittenAndReadAsOne) {
  const unsigned char seven = 7;
  PropertyPtr property(newBoolProperty("b", true));
  property->setValue(&seven, 0);
  const std::string record = packed(property.get());
  EXPECT_EQ(hex(record.substr(record.size() - 2)), "70 01");

  std::string hostile = record;
  hostile.back() = 7;
  std::istringstream in(hostile);
  PropertyPtr back(unpackProperty(&in));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(*static_cast<const unsigned char*>(back->getValue(0)), 1);
}

// A property whose kind has no record form.
class StrangeProperty : public IProperty {
 public:
  IProperty* clone() const override { return new StrangeProperty; }
  int getType() const override { return 12; }
  const char* getName() const override { return "odd"; }
  size_t getCount() const override { return 1; }
  const void* getValue(size_t) const override { return nullptr; }
  bool setValue(const void*, size_t) override { return false; }
};

TEST(PropertyRecord, UnknownKindIsWrittenUpToItsKindAndFails) {
  StrangeProperty property;
  std::ostringstream out;
  EXPECT_FALSE(packProperty(&out, &property));
  EXPECT_EQ(hex(out.str()),
            "61 76 09 00 00 00 49 50 72 6f 70 65 72 74 79 62 76 03 00 00 00 6f 64 64 71 0c 00 00 00");

  CommandPtr command(newCommand("c", nullptr));
  command->addProperty(new StrangeProperty);
  std::ostringstream commandOut;
  EXPECT_FALSE(packCommand(&commandOut, command.get())) << "a failed property record fails the command";
}

TEST(CommandRecord, NestedCommandsRoundTripInOrder) {
  CommandPtr root(newCommand("root", "r"));
  for (const char* name : {"first", "second"}) {
    ICommand* child = newCommand(name, nullptr);
    child->addProperty(newDoubleProperty(name, 2.5));
    ICommand* grandchild = newCommand("leaf", name);
    grandchild->addProperty(newStringProperty("p", name));
    child->addCommand(grandchild);
    root->addCommand(child);
  }
  const std::string record = packed(root.get());
  CommandPtr back = unpacked(record);
  ASSERT_NE(back, nullptr);
  expectSameCommand(root.get(), back.get());
  // Counts 0 and 2, then the first child's whole record.
  EXPECT_EQ(hex(record.substr(30, 10)), "71 00 00 00 00 71 02 00 00 00");
  EXPECT_EQ(record[40], 'a');
}

TEST(CommandRecord, ClassNameIsCaseSensitive) {
  std::string record = bytes(kRunGo);
  record[6] = 'i';
  EXPECT_EQ(unpacked(record), nullptr);
}

TEST(CommandRecord, FailedInnerRecordEndsTheCommandButKeepsIt) {
  CommandPtr command = runGo();
  command->addProperty(newInt32Property("second", 1));
  command->addCommand(newCommand("child", nullptr));
  std::string record = packed(command.get());
  // The second property's kind field (71 01 00 00 00 before its value) -> 10.
  const size_t kind = record.rfind(bytes("71 01 00 00 00 71 01 00 00 00"));
  ASSERT_NE(kind, std::string::npos);
  record[kind + 1] = 10;
  CommandPtr back = unpacked(record);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->getPropertyCount(), 1u);
  EXPECT_EQ(back->getCommandCount(), 0u);
}

TEST(CommandRecord, HostileCountsAndTruncationsNeverOverrun) {
  const std::string head = bytes(kRunGo).substr(0, 30);
  struct Case {
    const char* what;
    std::string data;
    bool made;
    size_t properties;
  } cases[] = {
      {"2^31-1 properties announced, none there", head + bytes("71 ff ff ff 7f 71 00 00 00 00"), true, 0},
      {"negative property count", head + bytes("71 ff ff ff ff 71 00 00 00 00"), false, 0},
      {"negative sub-command count", head + bytes("71 00 00 00 00 71 ff ff ff ff"), false, 0},
      {"cut inside the counts", head + bytes("71 01 00"), false, 0},
      {"cut inside the property", bytes(kRunGo).substr(0, 70), true, 0},
      {"cut inside the value", bytes(kRunGo).substr(0, 73), true, 0},
      {"class name length 2^31-1", bytes("61 76 ff ff ff 7f 49 43"), false, 0},
      {"whole", bytes(kRunGo), true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CommandPtr back = unpacked(c.data);
    ASSERT_EQ(back != nullptr, c.made);
    if (back) {
      EXPECT_EQ(back->getPropertyCount(), c.properties);
    }
  }
}

// Large values of every kind, long names and texts, read back whole from a
// stream that holds them all and from one that trickles them in pieces and
// never says how much remains.
TEST(CommandRecord, LargeValuesReadBackWholeHoweverTheBytesArrive) {
  const size_t n = 100000;
  std::vector<double> doubles(n);
  std::vector<int32_t> ints(n);
  std::vector<int64_t> longs(n);
  std::unique_ptr<bool[]> bools(new bool[n]);
  std::vector<std::string> texts;
  for (size_t i = 0; i < n; ++i) {
    doubles[i] = static_cast<double>(i) * 0.25 - 7;
    ints[i] = static_cast<int32_t>(i * 7919) - 5;
    longs[i] = static_cast<int64_t>(i) << 33 | 3;
    bools[i] = (i % 3) == 0;
  }
  for (size_t i = 0; i < 2000; ++i) texts.push_back(i % 5 == 0 ? "" : std::string(i % 40, static_cast<char>('a' + i % 26)));
  std::vector<const char*> entries;
  for (const std::string& t : texts) entries.push_back(t.empty() ? nullptr : t.c_str());
  const std::string longName(70000, 'N');
  const std::string longText(200000, 'x');

  CommandPtr source(newCommand(std::string(300, 's').c_str(), "value of the command"));
  source->addProperty(newDoubleSetProperty("a name longer than sixteen bytes", n, doubles.data()));
  source->addProperty(newInt32SetProperty("ints", n, ints.data()));
  source->addProperty(newInt64SetProperty("longs", n, longs.data()));
  source->addProperty(newBoolSetProperty("bools", n, bools.get()));
  source->addProperty(newStringSetProperty("texts", entries.size(), entries.data()));
  source->addProperty(newStringProperty(longName.c_str(), longText.c_str()));
  source->addProperty(newDoubleSetProperty("empty", 0, nullptr));
  ICommand* child = newCommand("child", nullptr);
  child->addProperty(newInt32SetProperty("small", 3, ints.data()));
  source->addCommand(child);
  const std::string data = packed(source.get()) + "trailing";

  using zvtest::InputBuf;
  const struct {
    size_t piece;
    std::streamsize claim;
  } ways[] = {{1, 0}, {7, 0}, {4096, 0}, {data.size(), 0}, {0, 0}, {0, InputBuf::kOverReported}, {7, InputBuf::kOverReported}};
  for (const auto& way : ways) {
    SCOPED_TRACE(testing::Message() << "pieces of " << way.piece << ", claiming " << way.claim);
    InputBuf buffer(data, way.piece, way.claim);
    std::istream in(&buffer);
    CommandPtr back(unpackCommand(&in));
    ASSERT_NE(back, nullptr);
    expectSameCommand(source.get(), back.get());
    std::string rest;
    in >> rest;
    EXPECT_EQ(rest, "trailing") << "the stream stops right after the record";
  }
  CommandPtr back = unpacked(data);
  ASSERT_NE(back, nullptr);
  expectSameCommand(source.get(), back.get());
}

TEST(PropertyRecord, HostileStringArrayCounts) {
  const std::string head = bytes("61 76 09 00 00 00 49 50 72 6f 70 65 72 74 79 62 76 01 00 00 00 73 71 06 00 00 00");
  for (const char* tail : {"71 ff ff ff 7f 76 01 00 00 00 61", "71 ff ff ff ff", "71 02 00 00 00 76 01 00 00 00 61"}) {
    SCOPED_TRACE(tail);
    std::istringstream in(head + bytes(tail));
    EXPECT_EQ(unpackProperty(&in), nullptr);
  }
}

TEST(CommandRecord, NestingDepthIsBounded) {
  // Read: a chain far deeper than any real file ends at the bound, and the
  // part that was read is returned.
  const std::string open = bytes("61 76 08 00 00 00 49 43 6f 6d 6d 61 6e 64 62 76 00 00 00 00 76 00 00 00 00 "
                                 "71 00 00 00 00 71 01 00 00 00");
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += open;
  CommandPtr back = unpacked(deep);
  ASSERT_NE(back, nullptr);
  size_t depth = 1;
  for (const ICommand* c = back.get(); c->getCommandCount() > 0; c = c->getCommand(0)) ++depth;
  EXPECT_LT(depth, 100000u);

  // Write: a tree deeper than the bound is refused rather than overflowing.
  CommandPtr root = zvtest::chain("d", 5000);
  std::ostringstream out;
  EXPECT_FALSE(packCommand(&out, root.get()));
}

// Runs `body` on a thread with a stack of `bytes`, as the threads of a Java
// virtual machine have; false when the thread could not be made.
template <class Body>
bool onSmallStack(size_t bytes, Body body) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, bytes);
  pthread_t thread;
  const bool started =
      pthread_create(&thread, &attributes, [](void* arg) -> void* { (*static_cast<Body*>(arg))(); return nullptr; },
                     &body) == 0;
  pthread_attr_destroy(&attributes);
  if (started) pthread_join(thread, nullptr);
  return started;
}

// The deepest tree the writer and reader take, on a 1 MiB stack, the size
// of a Java thread's: each level of the recursion may cost only a small frame.
TEST(CommandRecord, DeepestTreeFitsASmallStack) {
  CommandPtr root = zvtest::chain("level", 998);
  std::string data;
  CommandPtr back;
  ASSERT_TRUE(onSmallStack(1024 * 1024, [&] {
    std::ostringstream out;
    if (packCommand(&out, root.get())) data = out.str();
    std::istringstream in(data);
    back.reset(unpackCommand(&in));
  }));
  ASSERT_FALSE(data.empty());
  ASSERT_NE(back, nullptr);
  expectSameCommand(root.get(), back.get());
}

TEST(Packing, NullArgumentsAndFailedStreams) {
  CommandPtr command = runGo();
  std::ostringstream out;
  EXPECT_FALSE(packCommand(nullptr, command.get()));
  EXPECT_FALSE(packCommand(&out, nullptr));
  EXPECT_FALSE(packProperty(&out, nullptr));
  EXPECT_EQ(unpackCommand(nullptr), nullptr);
  EXPECT_EQ(unpackProperty(nullptr), nullptr);
  out.setstate(std::ios::badbit);
  EXPECT_FALSE(packCommand(&out, command.get())) << "a stream that took nothing is a failed write";
}

TEST(FlatBinary, LoadAllReadsRecordsUntilOneFails) {
  std::unique_ptr<IPreParser> parser(newPreParser("flatBinary", nullptr));
  ASSERT_NE(parser, nullptr);
  CommandPtr container(newCommand("all", nullptr));

  std::istringstream empty("");
  EXPECT_FALSE(parser->loadAll(empty, container.get()));
  EXPECT_EQ(container->getCommandCount(), 0u);

  std::istringstream two(bytes(kRunGo) + bytes(kRunGo) + "\x07");
  EXPECT_TRUE(parser->loadAll(two, container.get()));
  ASSERT_EQ(container->getCommandCount(), 2u);
  EXPECT_EQ(container->getCommand(1)->getParent(), container.get());
  EXPECT_STREQ(container->getCommand(1)->getSubkind(), "run");
}

TEST(FlatBinary, SaveThenLoadAndLoadAtTheEnd) {
  std::unique_ptr<IPreParser> parser(newPreParser("FLATBINARY", nullptr));
  ASSERT_NE(parser, nullptr);
  CommandPtr command = runGo();
  std::stringstream s;
  ASSERT_TRUE(parser->save(s, command.get()));
  EXPECT_EQ(hex(s.str()), hex(bytes(kRunGo)));
  CommandPtr back(parser->load(s));
  ASSERT_NE(back, nullptr);
  expectSameCommand(command.get(), back.get());
  EXPECT_EQ(parser->load(s), nullptr) << "a stream at its end gives no command";
}

// A stream buffer that throws (a read or write error of a file buffer) or a
// size no allocation can hold ends the exported call with its failed result;
// nothing is thrown into the caller.
TEST(BinaryExports, FailuresInsideGiveTheFailedResultNotAnException) {
  std::unique_ptr<ICommand> command(newCommand("cmd", "value"));
  command->addProperty(newStringProperty("text", std::string(100, 't').c_str()));
  std::ostringstream record;
  ASSERT_TRUE(packCommand(&record, command.get()));
  const std::string bytes = record.str();

  // A buffer that throws after n bytes reads as the same bytes cut off there.
  for (size_t failAt : {size_t{0}, size_t{3}, bytes.size() / 2}) {
    SCOPED_TRACE(failAt);
    std::istringstream cut(bytes.substr(0, failAt));
    std::unique_ptr<ICommand> expected(unpackCommand(&cut));
    FailingReadBuffer readBuffer(bytes, failAt);
    std::istream in(&readBuffer);
    in.exceptions(std::ios::badbit);
    ICommand* read = nullptr;
    EXPECT_NO_THROW(read = unpackCommand(&in));
    std::unique_ptr<ICommand> got(read);
    EXPECT_EQ(got == nullptr, expected == nullptr);
    FailingReadBuffer propertyBuffer(bytes, failAt);
    std::istream propertyIn(&propertyBuffer);
    EXPECT_NO_THROW(delete unpackProperty(&propertyIn));
    FailingReadBuffer allBuffer(bytes, failAt);
    std::istream allIn(&allBuffer);
    std::unique_ptr<IPreParser> binary(newPreParser("flatBinary", nullptr));
    std::unique_ptr<ICommand> container(newCommand("all", ""));
    bool loaded = true;
    EXPECT_NO_THROW(loaded = binary->loadAll(allIn, container.get()));
    EXPECT_EQ(loaded, expected != nullptr);
  }
  FailingWriteBuffer writeBuffer(10);
  std::ostream out(&writeBuffer);
  out.exceptions(std::ios::badbit);
  bool packed = true;
  EXPECT_NO_THROW(packed = packCommand(&out, command.get()));
  EXPECT_FALSE(packed);

  IProperty* huge = nullptr;
  EXPECT_NO_THROW(huge = newDoubleSetProperty("huge", SIZE_MAX / 4, nullptr));
  EXPECT_EQ(huge, nullptr);
}

}  // namespace
