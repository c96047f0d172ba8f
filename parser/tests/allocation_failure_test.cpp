// Every export of zvParser, and the operations its exports lean on, with
// each allocation they make failing in turn: the result is either the whole
// result or the failed one, the caller's objects are as they were (a
// container gains an item whole or not at all), no exception leaves an
// export, the environment's mutex is free again, and AddressSanitizer sees
// no leak, double free or use after free.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include <zvParser/environment.h>
#include <zvParser/message.h>
#include <zvParser/packer.h>
#include <zvParser/zvParser.h>

#include "elsewhere.h"
#include "failing_allocator.h"
#include "log_capture.h"
#include "tree_text.h"

namespace {

using zvtest::allocationFailed;
using zvtest::finishesElsewhere;
using zvtest::Armed;
using zvtest::sweepBothWays;
using CommandPtr = std::unique_ptr<ICommand>;
using PropertyPtr = std::unique_ptr<IProperty>;
using ParserPtr = std::unique_ptr<IPreParser>;
using EnvironmentPtr = std::unique_ptr<sys::IEnvironment>;

// Two commands, a nested one, every kind of value, and lines the reader
// warns about, so that the diagnostics' path is swept as well.
const std::string kText =
    ".first(\"a\")  {\n"
    "\tspeed,double,2.5\n"
    "\tcount,int,7\n"
    "\tname,string,\"x, y\"\n"
    "\tflag,bool,1\n"
    "\tbig,long,1099511627781\n"
    "\tids,vint, 1, 2, 3\n"
    "\tweights,vdouble, 0.5, 1.5\n"
    "\tnames,vstring, \"p\", \"q\"\n"
    "\tbits,vbool, 1, 0\n"
    "\tlongs,vlong, 5, 6\n"
    "\tbroken,nokind,1\n"
    "\t.child(\"c\")  {\n"
    "\t\tdepth,int,2\n"
    "\t}\n"
    "}\n"
    ".SET(\"b\")  {\n"
    "\tlevel,int,3\n"
    "\tmissing\n"
    "}\n";

// The commands of kText, read with nothing failing.
const std::vector<std::string>& allCommands() {
  static const std::vector<std::string> all = [] {
    ParserPtr parser(newPreParser("flatAscii", nullptr));
    CommandPtr container(newCommand(nullptr, nullptr));
    std::istringstream in(kText);
    EXPECT_TRUE(parser->loadAll(in, container.get()));
    return commandsOf(*container);
  }();
  return all;
}

CommandPtr sampleTree() {
  ParserPtr parser(newPreParser("flatAscii", nullptr));
  CommandPtr container(newCommand("root", "r"));
  std::istringstream in(kText);
  EXPECT_TRUE(parser->loadAll(in, container.get()));
  return container;
}

// The items of `shorter` are the first items of `longer`.
bool isPrefix(const std::vector<std::string>& shorter, const std::vector<std::string>& longer) {
  return shorter.size() <= longer.size() && std::equal(shorter.begin(), shorter.end(), longer.begin());
}

// Every diagnostic of the sweeps goes here, not to the console.
class AllocationFailureTest : public ::testing::Test {
 protected:
  void SetUp() override { (void)allCommands(); }
  void TearDown() override { capture_.take(); }

  LogCapture capture_;
};

struct PropertyCase {
  const char* what;
  std::function<IProperty*()> make;
  std::string expected;
};

std::string propertyText(const IProperty* p) {
  if (p == nullptr) return "none";
  std::string s = std::string(p->getName()) + ":" + std::to_string(p->getType()) + "=";
  for (size_t j = 0; j < p->getCount(); ++j) s += (j == 0 ? "" : "|") + elementText(*p, j);
  return s;
}

TEST_F(AllocationFailureTest, PropertyConstructorsAndClone) {
  const double doubles[] = {1.5, 2.5};
  const int32_t ints[] = {1, 2};
  const bool bools[] = {true, false};
  const int64_t longs[] = {int64_t{1} << 40, -3};
  const char* const texts[] = {"one", nullptr, "three"};
  const std::vector<PropertyCase> cases = {
      {"double", [] { return newDoubleProperty("d", 2.5); }, "d:0=2.5"},
      {"int32", [] { return newInt32Property("i", -7); }, "i:1=-7"},
      {"string", [] { return newStringProperty("a long enough name to be allocated", "and a long value too"); },
       "a long enough name to be allocated:2='and a long value too'"},
      {"bool", [] { return newBoolProperty(nullptr, true); }, ":3=1"},
      {"int64", [] { return newInt64Property("l", int64_t{1} << 40); }, "l:8=1099511627776"},
      {"double set", [&] { return newDoubleSetProperty("ds", 2, doubles); }, "ds:4=1.5|2.5"},
      {"int32 set", [&] { return newInt32SetProperty("is", 2, ints); }, "is:5=1|2"},
      {"string set", [&] { return newStringSetProperty("ss", 3, texts); }, "ss:6='one'|null|'three'"},
      {"bool set", [&] { return newBoolSetProperty("bs", 2, bools); }, "bs:7=1|0"},
      {"int64 set", [&] { return newInt64SetProperty("ls", 2, longs); }, "ls:9=1099511627776|-3"},
  };
  for (const PropertyCase& c : cases) {
    SCOPED_TRACE(c.what);
    sweepBothWays([&] {
      IProperty* made = nullptr;
      {
        Armed armed;
        EXPECT_NO_THROW(made = c.make());
      }
      PropertyPtr owned(made);
      if (made == nullptr) {
        EXPECT_TRUE(allocationFailed());
        return;
      }
      EXPECT_EQ(propertyText(made), c.expected);
    });
    // A copy is whole or not made; the source stays as it was.
    PropertyPtr source(c.make());
    sweepBothWays([&] {
      PropertyPtr copy;
      try {
        Armed armed;
        copy.reset(source->clone());
      } catch (const std::bad_alloc&) {
        EXPECT_TRUE(allocationFailed());
      }
      if (copy) {
        EXPECT_EQ(propertyText(copy.get()), c.expected);
      }
      EXPECT_EQ(propertyText(source.get()), c.expected);
    });
  }
}

// Setting a text is the one change of a property that allocates: it either
// takes the new text or keeps the old one.
TEST_F(AllocationFailureTest, SettingATextKeepsTheOldOneWhenTheCopyFails) {
  for (const bool set : {false, true}) {
    const std::string fresh(100, 'n');
    const size_t index = set ? 1 : 0;
    sweepBothWays([&] {
      PropertyPtr property(set ? newStringSetProperty("s", 2, nullptr) : newStringProperty("s", "old"));
      if (set) property->setValue("old", 1);
      bool stored = false;
      try {
        Armed armed;
        stored = property->setValue(fresh.c_str(), index);
      } catch (const std::bad_alloc&) {
        EXPECT_TRUE(allocationFailed());
      }
      EXPECT_EQ(static_cast<const char*>(property->getValue(index)), stored ? fresh : std::string("old"));
    });
  }
}

TEST_F(AllocationFailureTest, NewCommandAndClone) {
  const std::string subkind(40, 's');
  sweepBothWays([&] {
    ICommand* made = nullptr;
    {
      Armed armed;
      EXPECT_NO_THROW(made = newCommand(subkind.c_str(), "a value long enough to need its own block"));
    }
    CommandPtr owned(made);
    if (made == nullptr) {
      EXPECT_TRUE(allocationFailed());
      return;
    }
    EXPECT_EQ(made->getSubkind(), subkind);
  });

  const CommandPtr tree = sampleTree();
  const std::string expected = treeText(tree.get());
  sweepBothWays([&] {
    CommandPtr copy;
    try {
      Armed armed;
      copy.reset(tree->clone());
    } catch (const std::bad_alloc&) {
      EXPECT_TRUE(allocationFailed());
    }
    if (copy) {
      EXPECT_EQ(treeText(copy.get()), expected);
    }
    EXPECT_EQ(treeText(tree.get()), expected);
  });
}

// Taking a tree apart allocates nothing, so it cannot fail half way.
TEST_F(AllocationFailureTest, DeletingATreeAllocatesNothing) {
  CommandPtr deep(newCommand("level", nullptr));
  ICommand* bottom = deep.get();
  for (int i = 0; i < 50; ++i) {
    ICommand* next = newCommand("level", std::to_string(i).c_str());
    next->addProperty(newInt32Property("i", i));
    bottom->addCommand(next);
    bottom = next;
  }
  deep->addCommand(sampleTree().release());
  deep->findCommand("root", 0, false);
  const size_t runs = zvtest::sweepAllocationFailures([&] {
    Armed armed;
    deep.reset();
  });
  EXPECT_EQ(runs, 1u) << "the destructor allocated";
}

// An add that fails leaves the command as it was and the item with the
// caller; one that succeeds is found by every lookup, also when the name
// indexes could not take it.
TEST_F(AllocationFailureTest, AddingIsWholeOrNotAtAll) {
  sweepBothWays([&] {
    CommandPtr command = sampleTree();
    // Finds build the name indexes, which later adds keep up to date.
    ASSERT_EQ(command->findProperty("x", 0, true), nullptr);
    ASSERT_EQ(command->findProperty("x", 0, false), nullptr);
    ASSERT_NE(command->findCommand("first", 0, true), nullptr);
    ASSERT_NE(command->findCommand("FIRST", 0, false), nullptr);
    const std::string before = treeText(command.get());
    std::vector<IProperty*> properties;
    std::vector<ICommand*> children;
    for (int i = 0; i < 20; ++i) {
      const std::string name = "fresh" + std::to_string(i % 7);
      properties.push_back(newInt32Property(name.c_str(), i));
      children.push_back(newCommand(name.c_str(), nullptr));
    }
    size_t propertiesAdded = 0;
    size_t childrenAdded = 0;
    try {
      Armed armed;
      for (size_t i = 0; i < properties.size(); ++i) {
        if (command->addProperty(properties[i])) ++propertiesAdded;
        if (command->addCommand(children[i])) ++childrenAdded;
      }
    } catch (const std::bad_alloc&) {
      EXPECT_TRUE(allocationFailed());
    }
    // The items not added are the caller's as they were: no parent.
    for (size_t i = childrenAdded; i < children.size(); ++i) EXPECT_EQ(children[i]->getParent(), nullptr);
    for (size_t i = propertiesAdded; i < properties.size(); ++i) delete properties[i];
    for (size_t i = childrenAdded; i < children.size(); ++i) delete children[i];
    // Every item added is found in its place, by either index.
    for (size_t i = 0; i < properties.size(); ++i) {
      const std::string name = "FRESH" + std::to_string(i % 7);
      const size_t k = i / 7;
      EXPECT_EQ(command->findProperty(name.c_str(), k, false), i < propertiesAdded ? properties[i] : nullptr);
      EXPECT_EQ(command->findCommand(name.c_str(), k, false), i < childrenAdded ? children[i] : nullptr);
      EXPECT_EQ(command->findCommand(name.c_str(), k, true), nullptr);
    }
    if (childrenAdded > 0) {
      EXPECT_EQ(children[0]->getParent(), command.get());
    }
    EXPECT_EQ(command->getPropertyCount(), propertiesAdded);
    EXPECT_EQ(command->getCommandCount(), 2 + childrenAdded);
    // Taking them out again never fails, whatever the indexes need.
    size_t removed = 0;
    {
      Armed armed;
      for (size_t i = 0; i < propertiesAdded; ++i) removed += command->removeProperty(properties[i]);
      for (size_t i = 0; i < childrenAdded; ++i) removed += command->removeCommand(children[i]);
    }
    EXPECT_EQ(removed, propertiesAdded + childrenAdded);
    for (size_t i = 0; i < propertiesAdded; ++i) delete properties[i];
    for (size_t i = 0; i < childrenAdded; ++i) delete children[i];
    EXPECT_EQ(treeText(command.get()), before);
    EXPECT_EQ(command->findProperty("fresh0", 0, false), nullptr);
    EXPECT_EQ(command->findCommand("set", 0, false), command->getCommand(1));
  });
}

// A find whose index cannot be built answers from the list.
TEST_F(AllocationFailureTest, FindsAnswerWhenTheIndexCannotBeBuilt) {
  sweepBothWays([&] {
    CommandPtr command = sampleTree();
    ICommand* first = command->getCommand(0);
    IProperty* found = nullptr;
    ICommand* child = nullptr;
    {
      Armed armed;
      EXPECT_NO_THROW(found = first->findProperty("NAMES", 0, false));
      EXPECT_NO_THROW(child = command->findCommand(".SET", 0, false));
    }
    ASSERT_NE(found, nullptr);
    EXPECT_STREQ(found->getName(), "names");
    EXPECT_EQ(child, nullptr);
    EXPECT_EQ(command->findCommand("set", 0, false), command->getCommand(1));
  });
}

TEST_F(AllocationFailureTest, NewPreParser) {
  for (const char* kind : {"flatAscii", "FLATBINARY", "xml", static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(kind == nullptr ? "null" : kind);
    sweepBothWays([&] {
      IPreParser* made = nullptr;
      {
        Armed armed;
        EXPECT_NO_THROW(made = newPreParser(kind, "a logger name that is long enough to be copied"));
      }
      ParserPtr owned(made);
      if (made == nullptr && kind != nullptr && kind[0] == 'f') {
        EXPECT_TRUE(allocationFailed());
      }
      if (kind == nullptr || kind[0] == 'x') {
        EXPECT_EQ(made, nullptr);
      }
    });
  }
}

// The container gains each command whole or not at all: a failure may stop
// reading, but what is in the container is the start of the file.
TEST_F(AllocationFailureTest, FlatAsciiLoadAllAddsWholeCommands) {
  ParserPtr parser(newPreParser("flatAscii", nullptr));
  sweepBothWays([&] {
    CommandPtr container(newCommand(nullptr, nullptr));
    // A container that was searched keeps name indexes, which the adds update.
    container->findCommand("first", 0, false);
    std::istringstream in(kText);
    bool loaded = false;
    {
      Armed armed;
      EXPECT_NO_THROW(loaded = parser->loadAll(in, container.get()));
    }
    const std::vector<std::string> read = commandsOf(*container);
    EXPECT_TRUE(isPrefix(read, allCommands()));
    if (loaded) {
      EXPECT_EQ(read, allCommands());
    } else {
      EXPECT_TRUE(allocationFailed());
    }
    EXPECT_EQ(container->findCommand("first", 0, false), read.empty() ? nullptr : container->getCommand(0));
  });
}

TEST_F(AllocationFailureTest, FlatAsciiLoadAndSave) {
  ParserPtr parser(newPreParser("flatAscii", nullptr));
  sweepBothWays([&] {
    std::istringstream in(kText);
    ICommand* command = nullptr;
    {
      Armed armed;
      EXPECT_NO_THROW(command = parser->load(in));
    }
    CommandPtr owned(command);
    if (command == nullptr) {
      EXPECT_TRUE(allocationFailed());
    } else {
      EXPECT_EQ(treeText(command), allCommands().front());
    }
  });

  const CommandPtr tree = sampleTree();
  std::ostringstream whole;
  ASSERT_TRUE(parser->save(whole, tree.get()));
  sweepBothWays([&] {
    std::ostringstream out;
    bool saved = false;
    {
      Armed armed;
      EXPECT_NO_THROW(saved = parser->save(out, tree.get()));
      EXPECT_NO_THROW(printCommand(&out, tree.get()));
    }
    if (saved) {
      EXPECT_EQ(out.str().substr(0, whole.str().size()), whole.str());
    } else {
      EXPECT_TRUE(allocationFailed());
      EXPECT_TRUE(out.bad());
    }
  });
}

std::string recordOf(const ICommand* command) {
  std::ostringstream out;
  EXPECT_TRUE(packCommand(&out, command));
  return out.str();
}

TEST_F(AllocationFailureTest, FlatBinaryLoadAllLoadAndSave) {
  ParserPtr parser(newPreParser("flatBinary", nullptr));
  const CommandPtr tree = sampleTree();
  const std::string record = recordOf(tree.get());
  const std::string twice = record + record;
  const std::string expected = treeText(tree.get());
  sweepBothWays([&] {
    CommandPtr container(newCommand(nullptr, nullptr));
    std::istringstream in(twice);
    bool loaded = false;
    {
      Armed armed;
      EXPECT_NO_THROW(loaded = parser->loadAll(in, container.get()));
    }
    const std::vector<std::string> read = commandsOf(*container);
    EXPECT_TRUE(isPrefix(read, {expected, expected}));
    if (!loaded || read.size() != 2) {
      EXPECT_TRUE(allocationFailed());
    }
  });
  sweepBothWays([&] {
    std::istringstream in(record);
    ICommand* command = nullptr;
    std::ostringstream out;
    bool saved = false;
    {
      Armed armed;
      EXPECT_NO_THROW(command = parser->load(in));
      EXPECT_NO_THROW(saved = parser->save(out, tree.get()));
    }
    CommandPtr owned(command);
    if (command != nullptr) {
      EXPECT_EQ(treeText(command), expected);
    }
    if (saved) {
      EXPECT_EQ(out.str(), record);
    }
    if (command == nullptr || !saved) {
      EXPECT_TRUE(allocationFailed());
    }
  });
}

TEST_F(AllocationFailureTest, PackingExports) {
  const CommandPtr tree = sampleTree();
  const std::string record = recordOf(tree.get());
  const IProperty* property = tree->getCommand(0)->findProperty("names", 0, true);
  std::ostringstream propertyOut;
  ASSERT_TRUE(packProperty(&propertyOut, property));
  const std::string propertyRecord = propertyOut.str();
  sweepBothWays([&] {
    std::ostringstream out;
    std::ostringstream outProperty;
    std::istringstream in(record);
    std::istringstream inProperty(propertyRecord);
    bool packed = false;
    bool packedProperty = false;
    ICommand* command = nullptr;
    IProperty* read = nullptr;
    {
      Armed armed;
      EXPECT_NO_THROW(packed = packCommand(&out, tree.get()));
      EXPECT_NO_THROW(packedProperty = packProperty(&outProperty, property));
      EXPECT_NO_THROW(command = unpackCommand(&in));
      EXPECT_NO_THROW(read = unpackProperty(&inProperty));
    }
    CommandPtr ownedCommand(command);
    PropertyPtr ownedProperty(read);
    if (packed) {
      EXPECT_EQ(out.str(), record);
    }
    if (packedProperty) {
      EXPECT_EQ(outProperty.str(), propertyRecord);
    }
    if (command != nullptr) {
      EXPECT_EQ(treeText(command), treeText(tree.get()));
    }
    if (read != nullptr) {
      EXPECT_EQ(propertyText(read), propertyText(property));
    }
    if (!packed || !packedProperty || command == nullptr || read == nullptr) {
      EXPECT_TRUE(allocationFailed());
    }
  });
}

// The packer classes are exported too: their pack and unpack are boundaries
// of their own.
TEST_F(AllocationFailureTest, PackerAndUnpackerClasses) {
  const CommandPtr tree = sampleTree();
  const std::string record = recordOf(tree.get());
  sweepBothWays([&] {
    std::istringstream in(record);
    std::ostringstream out;
    ICommand* command = nullptr;
    bool unpacked = false;
    bool packed = false;
    {
      Armed armed;
      mrs::ZvCmdUnpacker unpacker(&in);
      mrs::ZvCmdPacker packer(&out);
      EXPECT_NO_THROW(unpacked = unpacker.unpack(command));
      EXPECT_NO_THROW(packed = packer.pack(tree.get()));
    }
    CommandPtr owned(command);
    EXPECT_EQ(unpacked, command != nullptr);
    if (unpacked) {
      EXPECT_EQ(treeText(command), treeText(tree.get()));
    }
    if (packed) {
      EXPECT_EQ(out.str(), record);
    }
    if (!unpacked || !packed) {
      EXPECT_TRUE(allocationFailed());
    }
  });
}

TEST_F(AllocationFailureTest, CommandMessages) {
  const CommandPtr tree = sampleTree();
  const std::string record = recordOf(tree.get());
  const std::unique_ptr<sys::ipc::IMessage> message(commandToMessage(tree.get()));
  ASSERT_NE(message, nullptr);
  sweepBothWays([&] {
    sys::ipc::IMessage* made = nullptr;
    ICommand* command = nullptr;
    {
      Armed armed;
      EXPECT_NO_THROW(made = commandToMessage(tree.get()));
      EXPECT_NO_THROW(command = commandFromMessage(message.get()));
    }
    std::unique_ptr<sys::ipc::IMessage> ownedMessage(made);
    CommandPtr ownedCommand(command);
    if (made != nullptr) {
      EXPECT_EQ(std::string(made->getData(), made->getSize()), record);
    }
    if (command != nullptr) {
      EXPECT_EQ(treeText(command), treeText(tree.get()));
    }
    if (made == nullptr || command == nullptr) {
      EXPECT_TRUE(allocationFailed());
    }
  });
}

std::string listing(sys::IEnvironment& environment) {
  std::ostringstream out;
  environment.print(out);
  return out.str();
}

// Commands for environments: global values and two sections.
CommandPtr settings() {
  CommandPtr command(newCommand(nullptr, nullptr));
  ICommand* global = newCommand("............SET", nullptr);
  global->addProperty(newInt32Property("power", 3));
  global->addProperty(newStringProperty("label", "a label long enough to be allocated"));
  command->addCommand(global);
  for (const char* name : {"front", "back"}) {
    ICommand* section = newCommand("............motor", name);
    section->addProperty(newDoubleProperty("speed", 2.5));
    section->addProperty(newInt64Property("ticks", int64_t{1} << 40));
    command->addCommand(section);
  }
  return command;
}

TEST_F(AllocationFailureTest, NewEnvironmentFromCmd) {
  const CommandPtr command = settings();
  const EnvironmentPtr reference(newEnvironmentFromCmd(command.get()));
  const std::string expected = listing(*reference);
  for (const bool withCommand : {true, false}) {
    sweepBothWays([&] {
      sys::IEnvironment* made = nullptr;
      {
        Armed armed;
        EXPECT_NO_THROW(made = newEnvironmentFromCmd(withCommand ? command.get() : nullptr));
      }
      EnvironmentPtr owned(made);
      if (made == nullptr) {
        EXPECT_TRUE(allocationFailed());
        return;
      }
      // An environment that is made holds everything it was given.
      if (withCommand) {
        EXPECT_EQ(listing(*made), expected);
      }
      EXPECT_TRUE(finishesElsewhere([&] { made->get("power", nullptr, nullptr); }));
    });
  }
}

TEST_F(AllocationFailureTest, NewEnvironmentFromFile) {
  char path[] = "/tmp/zv-environment-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  {
    std::ofstream file(path);
    file << kText;
  }
  const EnvironmentPtr reference(newEnvironmentFromFile(path));
  ASSERT_NE(reference, nullptr);
  const std::string expected = listing(*reference);
  sweepBothWays([&] {
    sys::IEnvironment* made = nullptr;
    {
      Armed armed;
      EXPECT_NO_THROW(made = newEnvironmentFromFile(path));
    }
    EnvironmentPtr owned(made);
    if (made == nullptr) {
      EXPECT_TRUE(allocationFailed());
      return;
    }
    // A failure while reading may stop it early, as a broken file does.
    const std::string got = listing(*made);
    if (!allocationFailed()) {
      EXPECT_EQ(got, expected);
    }
  });
  std::remove(path);
}

// set and apply store a value whole or not at all, never free what the
// environment keeps, and leave the mutex free.
TEST_F(AllocationFailureTest, EnvironmentSetApplyGetAndPrint) {
  const CommandPtr command = settings();
  const PropertyPtr text(newStringProperty("colour", "a colour long enough to be allocated"));
  const PropertyPtr number(newInt32Property("power", 9));
  sweepBothWays([&] {
    EnvironmentPtr environment(newEnvironmentFromCmd(command.get()));
    ASSERT_NE(environment, nullptr);
    const std::string before = listing(*environment);
    bool newSection = false;
    bool overwritten = false;
    bool global = false;
    bool applied = false;
    IProperty* found = nullptr;
    std::ostringstream printed;
    {
      Armed armed;
      EXPECT_NO_THROW(newSection = environment->set(text.get(), "lights", "rear"));
      EXPECT_NO_THROW(overwritten = environment->set(number.get(), nullptr, nullptr));
      EXPECT_NO_THROW(global = environment->set(text.get(), nullptr, nullptr));
      EXPECT_NO_THROW(applied = environment->apply(command->getCommand(1)));
      EXPECT_NO_THROW(found = environment->get("COLOUR", "LIGHTS", "REAR"));
      EXPECT_NO_THROW(environment->print(printed));
    }
    EXPECT_TRUE(overwritten);
    EXPECT_TRUE(applied);
    EXPECT_EQ(found != nullptr, newSection);
    if (found != nullptr) {
      EXPECT_STREQ(static_cast<const char*>(found->getValue(0)), static_cast<const char*>(text->getValue(0)));
    }
    if (!newSection) {
      EXPECT_EQ(environment->get("colour", "lights", nullptr), nullptr);
    }
    IProperty* colour = environment->get("colour", nullptr, nullptr);
    EXPECT_EQ(colour != nullptr, global);
    if (!newSection || !global) {
      EXPECT_TRUE(allocationFailed());
    }
    const std::string after = listing(*environment);
    if (!printed.bad()) {
      EXPECT_EQ(printed.str(), after);
    }
    if (!newSection && !global) {
      std::string expected = before;
      expected.replace(expected.find("power\t\t\t3"), 9, "power\t\t\t9");
      EXPECT_EQ(after, expected);
    }
    EXPECT_TRUE(finishesElsewhere([&] { environment->get("power", nullptr, nullptr); }));
  });
}

}  // namespace
