// Entries of the three appenders, byte for byte.
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"

namespace {

using zvtest::FixedEvent;
using zvtest::LoggingTest;

constexpr int kAll = 0x1F;

class AppenderFormat : public LoggingTest {
 protected:
  void SetUp() override {
    LoggingTest::SetUp();
    zvtest::useUtc();
  }

  // What one appender of `type` writes for `event` with `fields`.
  std::string entryOf(const char* type, ILogEvent* event, int fields) {
    if (std::string(type) == "StdAppender") {
      std::unique_ptr<IAppender> appender(newAppender(type, "format"));
      appender->setFields(fields);
      zvtest::CaptureStdout capture;
      appender->append(event);
      return capture.text();
    }
    const std::string path = dir_.file(std::string(type) + std::to_string(files_++));
    std::unique_ptr<IAppender> appender(newAppender(type, "format", path.c_str()));
    appender->setFields(fields);
    appender->append(event);
    return zvtest::readFile(path);
  }

  zvtest::TempDir dir_;
  int files_ = 0;
};

struct FormatCase {
  const char* type;
  int fields;
  const char* expected;
};

TEST_F(AppenderFormat, EntriesForFieldSets) {
  const FormatCase cases[] = {
      {"StdAppender", kAll, "ERROR:\t[4242]\t14:03:07\t( 2.5 s )\tdisk almost full\n\n"},
      {"StdAppender", 0, "\n"},
      {"StdAppender", LogField::Entry, "disk almost full\n\n"},
      {"StdAppender", LogField::Level | LogField::CpuTime, "ERROR:\t( 2.5 s )\t\n"},
      {"TxtAppender", kAll, "ERROR:\t[4242]\t14:03:07\t(2.5 s)\tdisk almost full\n"},
      {"TxtAppender", 0, "\n"},
      {"TxtAppender", LogField::Entry, "disk almost full\n"},
      {"TxtAppender", LogField::ThreadID | LogField::Time, "[4242]\t14:03:07\t\n"},
      {"XmlAppender", kAll,
       "\n<LogItem>\n  <Time>14:03:07</Time>\n  <CpuTime>2.5</CpuTime>\n  <ThreadID>4242</ThreadID>"
       "\n  <Level>ERROR</Level>\n  <Entry>disk almost full</Entry>\n</LogItem>\n"},
      {"XmlAppender", 0, "\n<LogItem>\n</LogItem>\n"},
      {"XmlAppender", LogField::Entry, "\n<LogItem>\n  <Entry>disk almost full</Entry>\n</LogItem>\n"},
      // Bits outside the five fields change nothing.
      {"TxtAppender", 0x20 | LogField::Entry, "disk almost full\n"},
  };
  for (const auto& c : cases) {
    FixedEvent event(ERROR, 4242, zvtest::kFixedTime, 2.5, "disk almost full");
    EXPECT_EQ(entryOf(c.type, &event, c.fields), c.expected) << c.type << " fields " << c.fields;
  }
}

TEST_F(AppenderFormat, CpuTimeHasSixSignificantDigits) {
  const std::pair<double, const char*> cases[] = {
      {0.0154, "0.0154"}, {123.456789, "123.457"}, {1234567.0, "1.23457e+06"}, {0.0, "0"}};
  for (const auto& [seconds, text] : cases) {
    FixedEvent event(INFO, 1, zvtest::kFixedTime, seconds, "t");
    EXPECT_EQ(entryOf("TxtAppender", &event, LogField::CpuTime),
              std::string("(") + text + " s)\t\n");
  }
}

// Every whole millisecond an event can carry, and times between them, as
// printf's "%.6g" gives them.
TEST_F(AppenderFormat, CpuTimeOfWholeMillisecondsAsGeneralFormat) {
  std::vector<double> times;
  for (long millis = 0; millis < 2100; ++millis) times.push_back(static_cast<double>(millis) / 1000.0);
  for (long millis = 2100; millis < 1200000; millis += 997) times.push_back(static_cast<double>(millis) / 1000.0);
  for (double odd : {-0.0, -0.001, -2.5, 999.9994, 999.9995, 999.9996, 0.0005, 1e-7, 0.1 + 0.2, 1.0 / 3, 99999.5,
                     1e300, std::numeric_limits<double>::infinity()}) {
    times.push_back(odd);
  }
  const std::string path = dir_.file("cpu");
  std::unique_ptr<IAppender> appender(newAppender("TxtAppender", "cpu", path.c_str()));
  appender->setFields(LogField::CpuTime);
  std::string expected;
  for (double seconds : times) {
    FixedEvent event(INFO, 1, zvtest::kFixedTime, seconds, "t");
    appender->append(&event);
    char text[64];
    std::snprintf(text, sizeof text, "(%.6g s)\t\n", seconds);
    expected += text;
  }
  appender.reset();
  EXPECT_EQ(zvtest::readFile(path), expected);
}

TEST_F(AppenderFormat, LevelNames) {
  const std::pair<int, const char*> cases[] = {
      {0, "INFO"}, {1, "WARNING"}, {2, "ERROR"}, {3, "FATAL ERROR"},
      // No name in the table: the number stands in for it.
      {4, "4"}, {1000, "1000"}};
  for (const auto& [level, name] : cases) {
    FixedEvent event(level, 1, zvtest::kFixedTime, 0, "t");
    EXPECT_EQ(entryOf("TxtAppender", &event, LogField::Level), std::string(name) + ":\t\n");
    EXPECT_EQ(entryOf("XmlAppender", &event, LogField::Level),
              std::string("\n<LogItem>\n  <Level>") + name + "</Level>\n</LogItem>\n");
  }
}

TEST_F(AppenderFormat, TimeOfDay) {
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "00:00:00"}, {zvtest::kFixedTime + 3600 * 10, "00:03:07"}, {86399, "23:59:59"},
      // Beyond what the calendar holds: the field keeps its width.
      {INT64_MAX, "--:--:--"}};
  for (const auto& [time, text] : cases) {
    FixedEvent event(INFO, 1, time, 0, "t");
    EXPECT_EQ(entryOf("TxtAppender", &event, LogField::Time), std::string(text) + "\t\n");
  }
}

// One instant written under several zones, each made current with tzset, on
// one thread: every entry is in the zone current when it is written.
TEST_F(AppenderFormat, TimeOfDayFollowsTheZone) {
  const std::pair<const char*, const char*> zones[] = {
      {"UTC0", "14:03:07"}, {"XYZ-3", "17:03:07"}, {"ABC+5", "09:03:07"}, {"UTC0", "14:03:07"}};
  for (const auto& [zone, text] : zones) {
    setenv("TZ", zone, 1);
    tzset();
    FixedEvent event(INFO, 1, zvtest::kFixedTime, 0, "t");
    EXPECT_EQ(entryOf("TxtAppender", &event, LogField::Time), std::string(text) + "\t\n") << zone;
  }
  zvtest::useUtc();
}

TEST_F(AppenderFormat, TextIsWrittenUnescaped) {
  FixedEvent event(INFO, 1, zvtest::kFixedTime, 0, "a < b && \"c\" > 'd'\t\xC3\xA9");
  EXPECT_EQ(entryOf("XmlAppender", &event, LogField::Entry),
            "\n<LogItem>\n  <Entry>a < b && \"c\" > 'd'\t\xC3\xA9</Entry>\n</LogItem>\n");
}

TEST_F(AppenderFormat, XmlItemsFollowEachOther) {
  const std::string path = dir_.file("items.xml");
  std::unique_ptr<IAppender> appender(newAppender("XmlAppender", "xml", path.c_str()));
  appender->setFields(LogField::Entry);
  for (const char* text : {"one", "two"}) {
    FixedEvent event(INFO, 1, zvtest::kFixedTime, 0, text);
    appender->append(&event);
  }
  EXPECT_EQ(zvtest::readFile(path),
            "\n<LogItem>\n  <Entry>one</Entry>\n</LogItem>\n"
            "\n<LogItem>\n  <Entry>two</Entry>\n</LogItem>\n");
}

}  // namespace
