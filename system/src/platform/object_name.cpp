#include "platform/object_name.h"

#include <cstdio>
#include <cstring>

namespace zv::platform {

namespace {

bool keptAsIs(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
         c == '_';
}

// FNV-1a, 128 bits.
std::string hashText(const char* name) {
  const unsigned __int128 prime = (static_cast<unsigned __int128>(1) << 88) + 0x13B;
  unsigned __int128 hash = (static_cast<unsigned __int128>(0x6c62272e07bb0142ULL) << 64) | 0x62b821756295c58dULL;
  for (const char* p = name; *p; ++p) {
    hash ^= static_cast<unsigned char>(*p);
    hash *= prime;
  }
  char text[33];
  std::snprintf(text, sizeof text, "%016llx%016llx", static_cast<unsigned long long>(hash >> 64),
                static_cast<unsigned long long>(hash));
  return text;
}

}  // namespace

std::string objectName(const char* prefix, const char* name, size_t maxLength) {
  static const char kHex[] = "0123456789abcdef";
  std::string result = prefix;
  for (const char* p = name; *p; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (keptAsIs(c)) {
      result += static_cast<char>(c);
    } else {
      result += '%';
      result += kHex[c >> 4];
      result += kHex[c & 15];
    }
  }
  if (result.size() <= maxLength) return result;
  std::string tail(1, '~');
  tail += hashText(name);
  result.resize(maxLength - tail.size());
  // A cut escape would read as a different byte.
  const size_t percent = result.rfind('%');
  if (percent != std::string::npos && result.size() - percent < 3) result.resize(percent);
  return result + tail;
}

}  // namespace zv::platform
