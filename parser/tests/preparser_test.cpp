#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <zvParser/preparser.h>

#include "log_capture.h"

namespace {

using Owned = std::unique_ptr<IPreParser>;

std::string unknownKind(const std::string& kind) {
  return "Unable to initialise command preparser of kinf '" + kind + "'; kind is unknown.";
}

TEST(NewPreParser, KindsMatchIgnoringLetterCase) {
  LogCapture root;
  for (const char* kind : {"flatAscii", "FLATASCII", "flatascii", "FlAtAsCiI", "flatBinary", "flatbinary"}) {
    Owned p(newPreParser(kind, nullptr));
    EXPECT_NE(p, nullptr) << kind;
  }
  EXPECT_TRUE(root.take().empty());
}

TEST(NewPreParser, UnknownKindsReportOnTheRootLogger) {
  LogCapture root;
  const struct {
    const char* kind;
    std::string shown;
  } rows[] = {{"xml", "xml"}, {"flatAscii ", "flatAscii "}, {"", ""}, {nullptr, "(null)"}};
  for (const auto& row : rows) {
    EXPECT_EQ(newPreParser(row.kind, nullptr), nullptr) << row.shown;
    const std::vector<Diagnostic> expected = {{2, unknownKind(row.shown)}};
    EXPECT_EQ(root.take(), expected);
  }
}

TEST(NewPreParser, UnknownKindReportsOnTheNamedLogger) {
  LogCapture root;
  LogCapture named("zvParserTestLogger");
  EXPECT_EQ(newPreParser("json", "zvParserTestLogger"), nullptr);
  const std::vector<Diagnostic> expected = {{2, unknownKind("json")}};
  EXPECT_EQ(named.take(), expected);
  EXPECT_TRUE(root.take().empty());
}

TEST(NewPreParser, DiagnosticsGoToTheLoggerNamedAtCreation) {
  LogCapture root;
  LogCapture named("zvParserTestReader");
  std::string name = "zvParserTestReader";
  Owned p(newPreParser("flatAscii", name.c_str()));
  name.assign("somewhere else");
  std::istringstream in(".broken  {\n}\n");
  EXPECT_EQ(p->load(in), nullptr);
  const std::vector<Diagnostic> expected = {{2, "Command subkind expected at line 1"}};
  EXPECT_EQ(named.take(), expected);
  EXPECT_TRUE(root.take().empty());
}

TEST(NewPreParser, PreParsersAreIndependent) {
  Owned first(newPreParser("flatAscii", nullptr));
  Owned second(newPreParser("flatAscii", nullptr));
  first.reset();
  std::istringstream in(".c(\"v\")  {\n}\n");
  std::unique_ptr<ICommand> command(second->load(in));
  ASSERT_NE(command, nullptr);
  EXPECT_STREQ(command->getValue(), "v");
}

}  // namespace
