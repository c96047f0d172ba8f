// The text conversion between native bytes and Java's UTF-16, built from its
// source, which the library hides.
#include "java_text.h"

#include <gtest/gtest.h>

#include <string>

namespace zv_jvparser {
namespace {

using namespace std::string_literals;

TEST(JavaText, ValidUtf8RoundTripsByteForByte) {
  const std::string texts[] = {
      "",
      "plain ascii",
      "a\xF0\x9F\x98\x80" "b-tail",              // U+1F600 outside the basic plane
      "\xC3\xA9\xE2\x82\xAC\xE4\xB8\xAD",         // é € 中
      "\xF4\x8F\xBF\xBF\xF0\x90\x80\x80",         // U+10FFFF, U+10000
      "\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF",  // the bounds of each length
      "\xEE\x80\x80\xED\x9F\xBF",                 // around the surrogates
  };
  for (const std::string& text : texts) {
    EXPECT_EQ(text, nativeFromUtf16(utf16FromNative(text))) << text;
  }
  EXPECT_EQ(u"a\U0001F600b-tail", utf16FromNative("a\xF0\x9F\x98\x80" "b-tail"));
}

TEST(JavaText, JavaTextIsWrittenAsStandardUtf8) {
  EXPECT_EQ("a\xF0\x9F\x98\x80" "b", nativeFromUtf16(u"a\U0001F600b"));
  EXPECT_EQ("\xC3\xA9", nativeFromUtf16(u"\u00e9"));
  // Native strings end at NUL, so U+0000 keeps the one form they can hold.
  EXPECT_EQ("nul\xC0\x80inside", nativeFromUtf16(u"nul\0inside"s));
  // A half without its partner has no UTF-8 form; its three bytes read back.
  const std::u16string lone = u"x\xD83D-\xDE00y";
  EXPECT_EQ("x\xED\xA0\xBD-\xED\xB8\x80y", nativeFromUtf16(lone));
  EXPECT_EQ(lone, utf16FromNative(nativeFromUtf16(lone)));
}

TEST(JavaText, ModifiedUtf8OfEarlierVersionsReadsAsTheSameText) {
  EXPECT_EQ(u"a\U0001F600b-tail", utf16FromNative("a\xED\xA0\xBD\xED\xB8\x80" "b-tail"));
  EXPECT_EQ(u"a\0b"s, utf16FromNative("a\xC0\x80" "b"));
}

TEST(JavaText, EachIllFormedPartIsOneReplacementAndTheRestStays) {
  struct Case {
    std::string bytes;
    std::u16string text;
  };
  const Case cases[] = {
      {"a\xFF" "b-tail", u"a\uFFFDb-tail"},
      {"a\xF0\x9F\x98" "b-tail", u"a\uFFFDb-tail"},    // cut four-byte sequence
      {"a\xE2\x82", u"a\uFFFD"},                       // cut at the end
      {"\x80\xBF", u"\uFFFD\uFFFD"},                   // stray continuation bytes
      {"\xC0\xAF\xC1\xBF", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // overlong
      {"\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},         // overlong three-byte
      {"\xF0\x80\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // overlong four-byte
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"\xF5\xFE\xFF", u"\uFFFD\uFFFD\uFFFD"},
      {"\xC3(", u"\uFFFD("},
      {"\xE9t\xC3\xA9", u"\uFFFDt\u00e9"},             // Latin-1 é before UTF-8 é
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.text, utf16FromNative(c.bytes)) << c.bytes;
  }
}

}  // namespace
}  // namespace zv_jvparser
