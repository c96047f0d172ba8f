#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zvParser/preparser.h>

#include "log_capture.h"
#include "tree_text.h"

namespace {

using OwnedCommand = std::unique_ptr<ICommand>;

const std::string kBrace = "Reached end of file with wrong pair of '}'";

std::string formatWarning(int line) {
  return "Wrong formatted field or unexpected end of line encountered while parsing property at line " +
         std::to_string(line) + ". Property will be ignored.";
}

std::string kindWarning(const std::string& keyword, int line, const std::string& name) {
  return "Unsupported property kind '" + keyword + "' at line " + std::to_string(line) + ". Property '" + name +
         "' will be ignored.";
}

std::string extraWarning(const std::string& keyword, int line) {
  return "More than one value find for kind '" + keyword + "' at line " + std::to_string(line) +
         ". Only first value will be used. Following values will be ignored.";
}

// One stream read with loadAll: the commands it gives (each as treeText),
// the diagnostics on the root logger and the result.
struct ReadCase {
  const char* label;
  std::string input;
  std::vector<std::string> commands;
  std::vector<Diagnostic> diagnostics;
  bool result = true;
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.label; }

struct LoadAllResult {
  bool result;
  std::vector<std::string> commands;
};

LoadAllResult loadAll(const std::string& text) {
  std::unique_ptr<IPreParser> p(newPreParser("flatAscii", nullptr));
  OwnedCommand container(newCommand("container", nullptr));
  std::istringstream in(text);
  LoadAllResult r{p->loadAll(in, container.get()), {}};
  for (size_t i = 0; i < container->getCommandCount(); ++i) {
    EXPECT_EQ(container->getCommand(i)->getParent(), container.get());
    r.commands.push_back(treeText(container->getCommand(i)));
  }
  return r;
}

class FlatAsciiRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(FlatAsciiRead, CommandsAndDiagnostics) {
  const ReadCase& c = GetParam();
  LogCapture root;
  const LoadAllResult r = loadAll(c.input);
  EXPECT_EQ(r.result, c.result);
  EXPECT_EQ(r.commands, c.commands);
  EXPECT_EQ(root.take(), c.diagnostics);
}

const ReadCase kReadCases[] = {
    {"mixed-case keywords, extra values, quoted commas, comment, empty array",
     "' settings of the first unit\n"
     ".Cmd(\"v\")  {\n"
     "\ta,DOUBLE,1.5\n"
     "\tb,Int, 3, 4\n"
     "\tc,string,\"x, y\"\n"
     "\td,vInt, 1, 2\n"
     "\te,vint\n"
     "\tf,VString, \"\", \"q\"\n"
     "\tg,vstring, \"x\",, \"y\"\n"
     "\th,vbool, 1, 7, 0, true, yes\n"
     "\ti,Long,-9223372036854775808\n"
     "}\n",
     {"('Cmd','v') a:0=1.5; b:1=3; c:2='x, y'; d:5=1|2; f:6=''|'q'; g:6='x'|'y'; h:7=1|1|0|0|0; "
      "i:8=-9223372036854775808;"},
     {{1, extraWarning("Int", 4)}, {1, formatWarning(7)}}},
    {"values: quotes, apostrophes, partial numbers, a brace after a value",
     ".c()  {\n"
     "  s,string,\"ab\"cd\", more\n"
     "  u,string,it's here\n"
     "  n,int,12abc\n"
     "  z,double,abc\n"
     "  k,int,5}\n"
     "  e,double, -1.5e3x\n"
     "}\n",
     {"('c','') s:2='ab'; u:2='it's here'; n:1=12; z:0=0; k:1=5; e:0=-1500;"},
     {{1, extraWarning("string", 2)}}},
    {"a text with a line end, a property over two lines, a TAB before the keyword",
     ".c(v)  {\n"
     "  s,string,\"one\ntwo\"\n"
     "  l,vint, 1, 2,\n"
     "     3\n"
     "  i,int, 1,\n"
     "     2\n"
     "  t,\tint,5\n"
     "  x\n"
     "}\n",
     {"('c','v') s:2='one\ntwo'; l:5=1|2|3; i:1=1;"},
     {{1, extraWarning("int", 6)}, {1, kindWarning("\tint", 8, "t")}, {1, formatWarning(9)}}},
    {"integers beyond their range are clamped",
     ".c()  {\n"
     "  a,int,99999999999\n"
     "  b,int,-99999999999\n"
     "  c,vlong, 99999999999999999999, -99999999999999999999\n"
     "  d,bool,99999999999\n"
     "}\n",
     {"('c','') a:1=2147483647; b:1=-2147483648; c:9=9223372036854775807|-9223372036854775808; d:3=1;"},
     {}},
    {"header split over lines, text between commands, nested commands",
     "stray ( text } here\n"
     ".outer(\"o\")\n"
     "{\n"
     "  a,int,1\n"
     "  .inner(\"i\")  { b,int,2\n"
     "  }\n"
     "  c,int,3\n"
     "} trailing text\n"
     "\n"
     ".second()  {\n"
     "}\n",
     {"('outer','o') a:1=1; c:1=3; {('inner','i') b:1=2;}", "('second','')"},
     {}},
    {"a broken header inside a body: the rest belongs to the enclosing command, whose body the "
     "broken command's brace closes",
     ".outer()  {\n"
     "  .inner  {\n"
     "  b,int,2\n"
     "  }\n"
     "  c,int,3\n"
     "}\n",
     {"('outer','') b:1=2;"},
     {{2, "Command subkind expected at line 2"}}},
    {"missing closing brace of the last command",
     ".first()  {\n"
     "}\n"
     ".second()  {\n"
     "  a,int,1\n"
     "  .child()  {\n"
     "  b,int,2",
     {"('first','')"},
     {{1, formatWarning(6)}, {2, kBrace}, {2, kBrace}}},
    {"a broken header in the second of three commands",
     ".first()  {\n}\n.second(\"v\"  {\n}\n.third()  {\n}\n",
     {"('first','')"},
     {{2, "Missing '(' after command subkind at line 3"}},
     false},
    {"header end error",
     ".first(\"v\"), {\n}\n",
     {},
     {{2, "Missing '{' after command declaration at line 1"}},
     false},
    {"empty stream", "", {}, {}},
    {"comments and blank lines only", "\n\n' nothing\n   \n'", {}, {}},
};

INSTANTIATE_TEST_SUITE_P(Table, FlatAsciiRead, ::testing::ValuesIn(kReadCases));

TEST(FlatAsciiLines, LineEndsCountTheSame) {
  const std::string lf =
      "' comment\n"
      ".c()  {\n"
      "  s,string,\"a\nb\"\n"
      "  x\n"
      "  t,other,1\n"
      "\n"
      "}\n"
      ".d(\"v\"\n"
      ")\n"
      "  {\n"
      "  y\n"
      "}\n"
      ".e  {\n";
  std::string crlf, cr;
  for (char ch : lf) {
    crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    cr += ch == '\n' ? '\r' : ch;
  }
  std::vector<Diagnostic> expected = {
      {1, formatWarning(5)}, {1, kindWarning("other", 6, "t")}, {1, formatWarning(12)},
      {2, "Command subkind expected at line 14"}};
  for (const std::string& text : {lf, crlf, cr}) {
    LogCapture root;
    const LoadAllResult r = loadAll(text);
    EXPECT_FALSE(r.result);
    ASSERT_EQ(r.commands.size(), 2u);
    EXPECT_EQ(r.commands[1], "('d','v')");
    EXPECT_EQ(root.take(), expected);
  }
}

TEST(FlatAsciiLoad, ReadsOneCommandAndLeavesTheRest) {
  std::unique_ptr<IPreParser> p(newPreParser("flatAscii", nullptr));
  std::istringstream in("' first\n.a()  {\n} rest of line\n.b()  {\n}\n");
  OwnedCommand a(p->load(in));
  ASSERT_NE(a, nullptr);
  EXPECT_STREQ(a->getSubkind(), "a");
  std::string rest;
  std::getline(in, rest);
  EXPECT_EQ(rest, " rest of line");
  OwnedCommand b(p->load(in));
  ASSERT_NE(b, nullptr);
  EXPECT_STREQ(b->getSubkind(), "b");
  EXPECT_EQ(p->load(in), nullptr);
}

std::string nested(size_t levels) {
  std::string text;
  for (size_t i = 0; i < levels; ++i) text += ".n()  {\n";
  for (size_t i = 0; i < levels; ++i) text += "}\n";
  return text;
}

TEST(FlatAsciiLoad, NestingIsBounded) {
  LogCapture root;
  const LoadAllResult ok = loadAll(nested(1000));
  EXPECT_TRUE(ok.result);
  EXPECT_EQ(ok.commands.size(), 1u);
  EXPECT_TRUE(root.take().empty());

  const LoadAllResult deep = loadAll(".first()  {\n}\n" + nested(100000));
  EXPECT_FALSE(deep.result);
  EXPECT_EQ(deep.commands.size(), 1u);
  const std::vector<Diagnostic> expected = {
      {2, "Commands nested deeper than 1000 levels at line 1003; reading stops."}};
  EXPECT_EQ(root.take(), expected);
}

// Every kind, with values at the edges of their types and doubles that need
// all 17 significant digits, written and read back unchanged.
TEST(FlatAsciiRoundTrip, EveryKindAndFullPrecision) {
  OwnedCommand c(newCommand("all", "kinds"));
  const double doubles[] = {0.1, 1.0 / 3.0, -2.2250738585072014e-308, 1.7976931348623157e308, 123456789.12345678};
  const int32_t ints[] = {INT32_MIN, -1, 0, INT32_MAX};
  const int64_t longs[] = {INT64_MIN, (int64_t{1} << 40) + 5, INT64_MAX};
  const char* texts[] = {"plain", "with, comma", "", " padded "};
  const bool bools[] = {true, false, true};
  c->addProperty(newDoubleProperty("d", 0.30000000000000004));
  c->addProperty(newInt32Property("i", INT32_MIN));
  c->addProperty(newStringProperty("s", "it's \"fine\"") );
  c->addProperty(newBoolProperty("b", false));
  c->addProperty(newInt64Property("l", INT64_MAX));
  c->addProperty(newDoubleSetProperty("vd", 5, doubles));
  c->addProperty(newInt32SetProperty("vi", 4, ints));
  c->addProperty(newStringSetProperty("vs", 4, texts));
  c->addProperty(newBoolSetProperty("vb", 3, bools));
  c->addProperty(newInt64SetProperty("vl", 3, longs));
  ICommand* child = newCommand("child", "of all");
  child->addProperty(newDoubleProperty("x", 5e-324));
  c->addCommand(child);

  std::unique_ptr<IPreParser> p(newPreParser("flatAscii", nullptr));
  std::stringstream stream;
  stream.precision(17);
  ASSERT_TRUE(p->save(stream, c.get()));
  LogCapture root;
  OwnedCommand back(p->load(stream));
  EXPECT_TRUE(root.take().empty());
  // A text holding a double quote comes back cut before it.
  EXPECT_EQ(treeText(back.get()),
            "('all','kinds') d:0=0.30000000000000004; i:1=-2147483648; s:2='it's '; b:3=0; "
            "l:8=9223372036854775807; vd:4=0.1|0.3333333333333333|-2.2250738585072014e-308|"
            "1.7976931348623157e+308|123456789.12345678; vi:5=-2147483648|-1|0|2147483647; "
            "vs:6='plain'|'with, comma'|''|' padded '; vb:7=1|0|1; "
            "vl:9=-9223372036854775808|1099511627781|9223372036854775807; {('child','of all') x:0=5e-324;}");
}

}  // namespace
