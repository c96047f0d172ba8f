// The flat-ascii pre-parser on streams that fail: a read or write error is
// its failed result and the stream's bad state, never an exception.
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <istream>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zvParser/zvParser.h>

#include "failing_stream.h"
#include "log_capture.h"
#include "tree_text.h"

namespace {

using OwnedCommand = std::unique_ptr<ICommand>;
using OwnedParser = std::unique_ptr<IPreParser>;

const std::string kText =
    "' two commands\r\n"
    ".first(\"a\")  {\n"
    "\tspeed,double,2.5\n"
    "\tids,vint, 1, 2, 3\n"
    "\t.child()  {\n"
    "\t\tname,string,\"x, y\"\n"
    "\t}\n"
    "}\n"
    "\n"
    ".second()  {\n"
    "\tflag,bool,1\n"
    "}\n";

// Where each command of kText ends, just past its closing brace.
std::vector<size_t> commandEnds() {
  const size_t first = kText.find("}\n\n") + 1;
  return {first, kText.rfind('}') + 1};
}

const std::vector<std::string>& allCommands() {
  static const std::vector<std::string> all = [] {
    OwnedParser p(newPreParser("flatAscii", nullptr));
    OwnedCommand container(newCommand(nullptr, nullptr));
    std::istringstream in(kText);
    EXPECT_TRUE(p->loadAll(in, container.get()));
    return commandsOf(*container);
  }();
  return all;
}

// A read error at every byte of the text, with and without the stream's
// exception mask: what was read before it is kept, the result is the failed
// one and the stream is left bad.
TEST(FlatAsciiStreamFailure, ReadErrorAtEveryByte) {
  ASSERT_EQ(allCommands().size(), 2u);
  const std::vector<size_t> ends = commandEnds();
  OwnedParser p(newPreParser("flatAscii", nullptr));
  LogCapture root;
  for (const bool mask : {false, true}) {
    for (size_t failAt = 0; failAt <= kText.size(); ++failAt) {
      SCOPED_TRACE("read error after " + std::to_string(failAt) + " bytes, mask " + std::to_string(mask));
      std::vector<std::string> expected;
      for (size_t i = 0; i < ends.size(); ++i) {
        if (ends[i] <= failAt) expected.push_back(allCommands()[i]);
      }

      FailingReadBuffer all(kText, failAt);
      std::istream in(&all);
      if (mask) in.exceptions(std::ios::badbit | std::ios::failbit | std::ios::eofbit);
      OwnedCommand container(newCommand(nullptr, nullptr));
      bool result = true;
      EXPECT_NO_THROW(result = p->loadAll(in, container.get()));
      EXPECT_FALSE(result);
      EXPECT_TRUE(in.bad());
      EXPECT_EQ(commandsOf(*container), expected);

      FailingReadBuffer one(kText, failAt);
      std::istream single(&one);
      if (mask) single.exceptions(std::ios::badbit | std::ios::failbit | std::ios::eofbit);
      OwnedCommand command;
      EXPECT_NO_THROW(command.reset(p->load(single)));
      EXPECT_EQ(treeText(command.get()), expected.empty() ? "none" : expected.front());
      EXPECT_EQ(single.bad(), expected.empty());
    }
  }
  root.take();
}

// A stream that asks for exceptions on every state still reads to its end
// and only records the end in its state.
TEST(FlatAsciiStreamFailure, ExceptionMaskOnAGoodStream) {
  OwnedParser p(newPreParser("flatAscii", nullptr));
  std::istringstream in(kText);
  in.exceptions(std::ios::badbit | std::ios::failbit | std::ios::eofbit);
  OwnedCommand container(newCommand(nullptr, nullptr));
  bool result = false;
  EXPECT_NO_THROW(result = p->loadAll(in, container.get()));
  EXPECT_TRUE(result);
  EXPECT_TRUE(in.eof());
  EXPECT_FALSE(in.bad());
  EXPECT_EQ(commandsOf(*container), allCommands());

  std::istringstream empty("");
  empty.exceptions(std::ios::badbit | std::ios::failbit | std::ios::eofbit);
  EXPECT_NO_THROW(EXPECT_EQ(p->load(empty), nullptr));
}

TEST(FlatAsciiStreamFailure, DirectoryOpenedAsFile) {
  char pattern[] = "/tmp/zv-flat-ascii-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  OwnedParser p(newPreParser("flatAscii", nullptr));
  LogCapture root;
  {
    std::ifstream in(pattern);
    ASSERT_TRUE(in.is_open());
    OwnedCommand container(newCommand(nullptr, nullptr));
    bool result = true;
    EXPECT_NO_THROW(result = p->loadAll(in, container.get()));
    EXPECT_FALSE(result);
    EXPECT_EQ(container->getCommandCount(), 0u);
    EXPECT_TRUE(in.bad());
  }
  {
    std::ifstream in(pattern);
    EXPECT_NO_THROW(EXPECT_EQ(p->load(in), nullptr));
  }
  EXPECT_TRUE(root.take().empty());
  rmdir(pattern);
}

// A write error at several points of the text: save and printCommand give
// the failed stream, what reached the buffer is the start of the text, and
// no exception leaves them, also with the stream's exception mask set.
TEST(FlatAsciiStreamFailure, WriteErrorAnywhere) {
  OwnedCommand command(newCommand(nullptr, nullptr));
  {
    OwnedParser p(newPreParser("flatAscii", nullptr));
    std::istringstream in(kText);
    ASSERT_TRUE(p->loadAll(in, command.get()));
  }
  std::ostringstream whole;
  printCommand(&whole, command.get());
  const std::string text = whole.str();

  OwnedParser p(newPreParser("flatAscii", nullptr));
  for (const bool mask : {false, true}) {
    for (size_t capacity = 0; capacity < text.size(); capacity += 3) {
      SCOPED_TRACE("write error after " + std::to_string(capacity) + " bytes, mask " + std::to_string(mask));
      FailingWriteBuffer saved(capacity);
      std::ostream out(&saved);
      if (mask) out.exceptions(std::ios::badbit | std::ios::failbit);
      bool result = true;
      EXPECT_NO_THROW(result = p->save(out, command.get()));
      EXPECT_FALSE(result);
      EXPECT_TRUE(out.bad());
      EXPECT_EQ(saved.written(), text.substr(0, saved.written().size()));

      FailingWriteBuffer printed(capacity);
      std::ostream print(&printed);
      if (mask) print.exceptions(std::ios::badbit | std::ios::failbit);
      EXPECT_NO_THROW(printCommand(&print, command.get()));
      EXPECT_TRUE(print.bad());
    }
  }
}

}  // namespace
