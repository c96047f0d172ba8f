#include <clocale>
#include <cstdlib>
#include <cwchar>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <zvLogger/zvLogger.h>
#include <zvSystem/thread.h>

namespace {

using EventPtr = std::unique_ptr<ILogEvent>;

TEST(LogEvent, FormattedTextIsNeverTruncated) {
  EventPtr three(newEventFrm(WARNING, "%d", 3));
  EXPECT_STREQ(three->getText(), "3");
  EXPECT_EQ(three->getLevel(), 1);

  const std::string longArgument(9991, 'x');
  EventPtr longEvent(newEventFrm(ERROR, "[%s]%07d", longArgument.c_str(), 42));
  EXPECT_EQ(std::string(longEvent->getText()), "[" + longArgument + "]0000042");
  EXPECT_EQ(std::string(longEvent->getText()).size(), 10000u);
}

TEST(LogEvent, NullFormatGivesEmptyText) {
  EventPtr event(newEventFrm(2, nullptr));
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(event->getLevel(), 2);
  EXPECT_STREQ(event->getText(), "");
}

TEST(LogEvent, EmptyStringGivesEmptyTextNotNull) {
  EventPtr event(newEventStr(0, std::string()));
  ASSERT_NE(event->getText(), nullptr);
  EXPECT_STREQ(event->getText(), "");
}

TEST(LogEvent, LevelsOutsideTheTableAreKept) {
  for (int level : {7, -1, 3, 0}) {
    EventPtr event(newEventStr(level, "x"));
    EXPECT_EQ(event->getLevel(), level);
  }
}

TEST(LogEvent, IsStampedWithThreadAndTimes) {
  const std::int64_t before = std::time(nullptr);
  EventPtr event(newEventStr(0, "now"));
  const std::int64_t after = std::time(nullptr);
  EXPECT_EQ(event->getThreadId(), zvGetCurrentThreadId());
  EXPECT_GE(event->getTime(), before);
  EXPECT_LE(event->getTime(), after);
  EXPECT_GE(event->getCpuTime(), 0.0);

  EventPtr later(newEventStr(0, "later"));
  EXPECT_GE(later->getCpuTime(), event->getCpuTime());
}

TEST(LogEvent, CloneOnAnotherThreadCopiesEveryField) {
  EventPtr original(newEventStr(FATAL_ERROR, "original"));
  EventPtr copy;
  std::thread([&] { copy.reset(original->clone()); }).join();
  EXPECT_EQ(copy->getThreadId(), original->getThreadId());
  EXPECT_EQ(copy->getCpuTime(), original->getCpuTime());
  EXPECT_EQ(copy->getTime(), original->getTime());
  EXPECT_EQ(copy->getLevel(), FATAL_ERROR);
  copy->append(" changed");
  EXPECT_STREQ(copy->getText(), "original changed");
  EXPECT_STREQ(original->getText(), "original");
}

TEST(LogEvent, SetTextWithItsOwnTextKeepsIt) {
  LogEvent event(0, "same");
  const std::string own = event.getText();
  event.setText(own);
  EXPECT_STREQ(event.getText(), "same");
  event.setText("other");
  EXPECT_STREQ(event.getText(), "other");
}

TEST(LogEvent, AppendsChain) {
  EventPtr event(newEventStr(0, ">"));
  event->append(5).append(" and ").append(2.5).append(std::string("|")).append(-42L);
  EXPECT_STREQ(event->getText(), ">5 and 2.5|-42");
}

struct AppendCase {
  double value;
  const char* text;
};

void expectNumberAppends() {
  const AppendCase cases[] = {
      {0.1, "0.1"}, {1.0 / 3.0, "0.3333333333333333"}, {1e20, "1e+20"}, {-2.5, "-2.5"},
      {0.0, "0"},   {123456789.0, "123456789"},
  };
  for (const auto& c : cases) {
    LogEvent event(0, "");
    event.append(c.value);
    EXPECT_STREQ(event.getText(), c.text) << c.value;
  }
  LogEvent integers(0, "");
  integers.append(-42).append(",").append(2147483647).append(",").append(-7L);
  EXPECT_STREQ(integers.getText(), "-42,2147483647,-7");
}

TEST(LogEvent, NumberAppendFormats) { expectNumberAppends(); }

#ifdef ZV_TEST_LOCALE_DIR
// A host (or a virtual machine) may switch the process to a locale whose
// decimal separator is a comma. The number appends keep their point; a
// formatted text is what the C library's printf gives in that locale.
TEST(LogEvent, NumberAppendsIgnoreTheProcessLocaleWhileFormatsFollowIt) {
  setenv("LOCPATH", ZV_TEST_LOCALE_DIR, 1);
  if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) GTEST_SKIP() << "locale not built";
  char probe[16];
  std::snprintf(probe, sizeof probe, "%.1f", 0.5);
  ASSERT_STREQ(probe, "0,5");

  expectNumberAppends();
  EventPtr formatted(newEventFrm(0, "%.1f", 0.5));
  EXPECT_STREQ(formatted->getText(), probe);
  std::setlocale(LC_ALL, "C");
}

// Wide text converts through the host's character set: in a UTF-8 locale a
// non-ASCII name arrives as its UTF-8 bytes, not as an empty text.
TEST(LogEvent, WideArgumentsConvertInTheHostsUtf8Locale) {
  setenv("LOCPATH", ZV_TEST_LOCALE_DIR, 1);
  if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) GTEST_SKIP() << "locale not built";
  EventPtr name(newEventFrm(1, "user %ls logged in", L"Jos\u00e9"));
  EXPECT_STREQ(name->getText(), "user Jos\xc3\xa9 logged in");
  EventPtr letter(newEventFrm(1, "[%lc]", static_cast<wint_t>(L'\u00e9')));
  EXPECT_STREQ(letter->getText(), "[\xc3\xa9]");
  // Longer than the first pass's buffer, so the text is formatted twice.
  const std::wstring longName(300, L'\u00e9');
  EventPtr longText(newEventFrm(1, "%ls", longName.c_str()));
  EXPECT_EQ(std::string(longText->getText()).size(), 600u);
  std::setlocale(LC_ALL, "C");
}
#endif

}  // namespace
