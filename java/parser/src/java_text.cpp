#include "java_text.h"

namespace zv_jvparser {

namespace {

constexpr char16_t kReplacement = 0xFFFD;

// The length of the sequence a lead byte starts and the range its second
// byte must lie in; a length of 0 for a byte that starts none.
struct Lead {
  unsigned length;
  unsigned char low;
  unsigned char high;
};

Lead leadOf(unsigned char b) {
  if (b == 0xC0) return {2, 0x80, 0x80};  // only C0 80, the Java side's NUL
  if (b >= 0xC2 && b <= 0xDF) return {2, 0x80, 0xBF};
  if (b == 0xE0) return {3, 0xA0, 0xBF};
  // ED A0..BF are surrogate halves, kept for text the Java side wrote.
  if (b >= 0xE1 && b <= 0xEF) return {3, 0x80, 0xBF};
  if (b == 0xF0) return {4, 0x90, 0xBF};
  if (b >= 0xF1 && b <= 0xF3) return {4, 0x80, 0xBF};
  if (b == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool isHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool isLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

}  // namespace

std::u16string utf16FromNative(std::string_view bytes) {
  std::u16string out;
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    const auto b0 = static_cast<unsigned char>(bytes[i]);
    if (b0 < 0x80) {
      out += static_cast<char16_t>(b0);
      ++i;
      continue;
    }
    const Lead lead = leadOf(b0);
    if (lead.length == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    char32_t c = b0 & (0x7F >> lead.length);
    size_t taken = 1;
    for (; taken < lead.length && i + taken < bytes.size(); ++taken) {
      const auto b = static_cast<unsigned char>(bytes[i + taken]);
      const unsigned char low = taken == 1 ? lead.low : 0x80;
      const unsigned char high = taken == 1 ? lead.high : 0xBF;
      if (b < low || b > high) break;
      c = (c << 6) | (b & 0x3F);
    }
    i += taken;
    if (taken < lead.length) {
      out += kReplacement;
    } else if (c >= 0x10000) {
      out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

std::string nativeFromUtf16(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c == 0) {
      out += "\xC0\x80";
    } else if (isHighSurrogate(c) && i + 1 < text.size() && isLowSurrogate(text[i + 1])) {
      appendUtf8(out, 0x10000 + ((char32_t{c} - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
    } else {
      appendUtf8(out, c);
    }
  }
  return out;
}

}  // namespace zv_jvparser
