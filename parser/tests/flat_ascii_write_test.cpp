#include <cmath>
#include <cstdint>
#include <cstring>
#include <iomanip>
#include <limits>
#include <locale>
#include <memory>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zvParser/preparser.h>

#include "tree_text.h"

namespace {

using OwnedCommand = std::unique_ptr<ICommand>;

std::unique_ptr<IPreParser> flatAscii() { return std::unique_ptr<IPreParser>(newPreParser("flatAscii", nullptr)); }

OwnedCommand machine() {
  OwnedCommand c(newCommand("machine", "unit 1"));
  const double weights[] = {0.5, 1.25};
  const int32_t ids[] = {1, 2, 3};
  const char* tags[] = {"x", "y"};
  const bool flags[] = {true, false};
  const int64_t stamps[] = {10, -20};
  c->addProperty(newDoubleProperty("speed", 2.5));
  c->addProperty(newInt32Property("count", 3));
  c->addProperty(newStringProperty("label", "alpha beta"));
  c->addProperty(newBoolProperty("active", true));
  c->addProperty(newDoubleSetProperty("weights", 2, weights));
  c->addProperty(newInt32SetProperty("ids", 3, ids));
  c->addProperty(newStringSetProperty("tags", 2, tags));
  c->addProperty(newBoolSetProperty("flags", 2, flags));
  c->addProperty(newInt64Property("total", -42));
  c->addProperty(newInt64SetProperty("stamps", 2, stamps));
  ICommand* part = newCommand("part", nullptr);
  part->addProperty(newInt32Property("size", 7));
  c->addCommand(part);
  return c;
}

const char kMachineText[] =
    ".machine(\"unit 1\")  {\n"
    "\tspeed,double,2.5\n"
    "\tcount,int,3\n"
    "\tlabel,string,\"alpha beta\"\n"
    "\tactive,bool,1\n"
    "\tweights,vdouble, 0.5, 1.25\n"
    "\tids,vint, 1, 2, 3\n"
    "\ttags,vstring, \"x\", \"y\"\n"
    "\tflags,vbool, 1, 0\n"
    "\ttotal,long,-42\n"
    "\tstamps,vlong, 10, -20\n"
    "\t.part()  {\n"
    "\t\tsize,int,7\n"
    "\t}\n"
    "\n"
    "}\n"
    "\n";

TEST(FlatAsciiWrite, LayoutByteForByteAndReadBack) {
  OwnedCommand c = machine();
  std::ostringstream out;
  ASSERT_TRUE(flatAscii()->save(out, c.get()));
  EXPECT_EQ(out.str(), kMachineText);

  std::ostringstream printed;
  printCommand(&printed, c.get());
  EXPECT_EQ(printed.str(), kMachineText);

  std::istringstream in(out.str());
  OwnedCommand back(flatAscii()->load(in));
  // The reader gives every command a value text, empty where none was.
  std::string expected = treeText(c.get());
  expected.replace(expected.find("('part',null)"), 13, "('part','')");
  EXPECT_EQ(treeText(back.get()), expected);
}

TEST(FlatAsciiWrite, NullTextsEmptyArraysAndOddBoolBytes) {
  OwnedCommand c(newCommand(nullptr, nullptr));
  const char* entries[] = {"a", nullptr, "b"};
  const unsigned char bytes[] = {0, 2, 255};
  c->addProperty(newStringSetProperty("tags", 3, entries));
  c->addProperty(newInt32SetProperty("none", 0, nullptr));
  c->addProperty(newBoolSetProperty("flags", 3, reinterpret_cast<const bool*>(bytes)));
  c->addProperty(newStringProperty(nullptr, nullptr));
  ICommand* child = newCommand("", "");
  c->addCommand(child);
  std::ostringstream out;
  ASSERT_TRUE(flatAscii()->save(out, c.get()));
  EXPECT_EQ(out.str(),
            ".()  {\n"
            "\ttags,vstring, \"a\", \"\", \"b\"\n"
            "\tnone,vint\n"
            "\tflags,vbool, 0, 1, 1\n"
            "\t,string,\"\"\n"
            "\t.(\"\")  {\n"
            "\t}\n"
            "\n"
            "}\n"
            "\n");
}

TEST(FlatAsciiWrite, NumbersFollowTheStreamState) {
  struct Row {
    const char* label;
    void (*setUp)(std::ostream&);
    double value;
    const char* expected;
  };
  const Row rows[] = {
      {"initial", [](std::ostream&) {}, 3.14159265, "3.14159"},
      {"initial", [](std::ostream&) {}, 12.345678, "12.3457"},
      {"initial", [](std::ostream&) {}, 1e20, "1e+20"},
      {"initial", [](std::ostream&) {}, 0.1, "0.1"},
      {"precision 17", [](std::ostream& o) { o.precision(17); }, 0.1, "0.10000000000000001"},
      {"fixed", [](std::ostream& o) { o << std::fixed << std::setprecision(2); }, 2.5, "2.50"},
      {"scientific", [](std::ostream& o) { o << std::scientific; }, 1234.5, "1.234500e+03"},
      {"uppercase", [](std::ostream& o) { o << std::uppercase; }, 1e20, "1E+20"},
      {"showpos", [](std::ostream& o) { o << std::showpos; }, 2.5, "+2.5"},
  };
  for (const Row& row : rows) {
    OwnedCommand c(newCommand("n", nullptr));
    c->addProperty(newDoubleProperty("d", row.value));
    std::ostringstream out;
    row.setUp(out);
    ASSERT_TRUE(flatAscii()->save(out, c.get()));
    EXPECT_EQ(out.str(), std::string(".n()  {\n\td,double,") + row.expected + "\n}\n\n") << row.label;
  }
}

// Doubles in the default notation at every precision, against the stream's
// own insertion: values with few and many digits, at the edges of the fixed
// and scientific layouts, at rounding boundaries, subnormal and extreme.
TEST(FlatAsciiWrite, DoublesAsTheStreamInsertsThemAtEveryPrecision) {
  std::vector<double> values = {0.0, -0.0, 1.0, -1.0, 0.1, 0.5, 2.5, 100.0, 1e5, 123456.0, 1234567.0, 999999.5,
                                9.999995, 0.0001, 0.00012345, 0.00001, 1e-5, 1e15, 1e16, 1e100, 1e-100, 1e300,
                                -3.14159265, 12.345678, 0.30000000000000004, 1.0 / 3.0, 5e-324, 2.2250738585072014e-308,
                                1.7976931348623157e308, -1.7976931348623157e308, 4.35, 0.125, 1000000.0, 999999.0,
                                std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                                std::numeric_limits<double>::quiet_NaN(), 999999.7, 9999995.0, 0.00099999949,
                                0.000999999, 1e-4, 9.9999949e-5, 1e-3, 1e-1, 1e14, 9.99999e14, 999999999999999.0,
                                0.15, 0.25, 0.35, 1.5, 2.675, 1.0000005, 123456.5, 1234565.0};
  for (int k = -6; k <= 16; ++k) {
    const double power = std::pow(10.0, k);
    values.insert(values.end(), {power, std::nextafter(power, 0.0), std::nextafter(power, 1e300), -power});
  }
  uint64_t state = 88172645463325252u;
  for (int i = 0; i < 400; ++i) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    double bits;
    std::memcpy(&bits, &state, sizeof bits);
    values.push_back(bits);
    values.push_back(static_cast<double>(state % 100000) / 8.0);
    values.push_back(static_cast<double>(state % 1000000) / 1000.0 * std::pow(10.0, static_cast<int>(state % 41) - 20));
  }
  OwnedCommand c(newCommand("n", nullptr));
  c->addProperty(newDoubleSetProperty("d", values.size(), values.data()));
  for (int precision = 0; precision <= 18; ++precision) {
    std::ostringstream out, expected;
    out.precision(precision);
    expected.precision(precision);
    expected << ".n()  {\n\td,vdouble";
    for (double v : values) expected << ", " << v;
    expected << "\n}\n\n";
    ASSERT_TRUE(flatAscii()->save(out, c.get()));
    EXPECT_EQ(out.str(), expected.str()) << "precision " << precision;
  }
}

TEST(FlatAsciiWrite, IntegersAndBoolsFollowTheStreamStateWhichStaysAsItWas) {
  OwnedCommand c(newCommand("n", nullptr));
  c->addProperty(newInt32Property("i", -1));
  c->addProperty(newInt64Property("l", -1));
  c->addProperty(newBoolProperty("b", true));
  std::ostringstream out;
  out << std::hex << std::boolalpha << std::setfill('*');
  out.precision(3);
  const auto flags = out.flags();
  ASSERT_TRUE(flatAscii()->save(out, c.get()));
  EXPECT_EQ(out.str(), ".n()  {\n\ti,int,ffffffff\n\tl,long,ffffffffffffffff\n\tb,bool,true\n}\n\n");
  EXPECT_EQ(out.flags(), flags);
  EXPECT_EQ(out.precision(), 3);
  EXPECT_EQ(out.fill(), '*');
}

// A locale whose decimal point is the comma that separates fields.
struct CommaPoint : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
  char do_thousands_sep() const override { return '.'; }
  std::string do_grouping() const override { return "\3"; }
};

TEST(FlatAsciiWrite, NumbersIgnoreTheStreamLocale) {
  OwnedCommand c(newCommand("n", nullptr));
  c->addProperty(newDoubleProperty("d", 1234.5));
  c->addProperty(newInt32Property("i", 1234567));
  std::ostringstream out;
  out.imbue(std::locale(std::locale::classic(), new CommaPoint));
  ASSERT_TRUE(flatAscii()->save(out, c.get()));
  EXPECT_EQ(out.str(), ".n()  {\n\td,double,1234.5\n\ti,int,1234567\n}\n\n");
}

// Accepts nothing, like a full disk.
struct FullDisk : std::streambuf {
  int_type overflow(int_type) override { return traits_type::eof(); }
  std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
};

TEST(FlatAsciiWrite, FailedStreamGivesFalse) {
  OwnedCommand c = machine();
  FullDisk full;
  std::ostream toFull(&full);
  EXPECT_FALSE(flatAscii()->save(toFull, c.get()));
  std::ostringstream closed;
  closed.setstate(std::ios::badbit);
  EXPECT_FALSE(flatAscii()->save(closed, c.get()));
}

OwnedCommand chain(size_t levels) {
  OwnedCommand root(newCommand("level", nullptr));
  ICommand* tip = root.get();
  for (size_t i = 1; i < levels; ++i) {
    ICommand* next = newCommand("level", nullptr);
    tip->addCommand(next);
    tip = next;
  }
  return root;
}

TEST(FlatAsciiWrite, NestingDeeperThanTheReaderTakesIsRefused) {
  std::ostringstream out;
  EXPECT_FALSE(flatAscii()->save(out, chain(1001).get()));
  EXPECT_EQ(out.str(), "");

  OwnedCommand deepest = chain(1000);
  ASSERT_TRUE(flatAscii()->save(out, deepest.get()));
  std::istringstream in(out.str());
  OwnedCommand back(flatAscii()->load(in));
  size_t depth = 1;
  for (const ICommand* walk = back.get(); walk->getCommandCount() != 0; walk = walk->getCommand(0)) ++depth;
  EXPECT_EQ(depth, 1000u);
}

}  // namespace
