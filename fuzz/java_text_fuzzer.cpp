// Native bytes to Java text and back: the decoder reads any bytes without
// leaving them, what it makes writes back to bytes that read as the same
// text, and bytes that were valid UTF-8 without NUL come back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "java_text.h"

using zv_jvparser::nativeFromUtf16;
using zv_jvparser::utf16FromNative;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::u16string text = utf16FromNative(bytes);
  const std::string written = nativeFromUtf16(text);
  if (utf16FromNative(written) != text) std::abort();
  // Standard UTF-8 is a fixed point: bytes that read without a replacement,
  // a NUL or a surrogate half in its three-byte form come back unchanged.
  bool standard = text.find(u'\uFFFD') == std::u16string::npos && text.find(u'\0') == std::u16string::npos;
  for (size_t i = 0; standard && i + 1 < size; ++i) {
    if (data[i] == 0xED && data[i + 1] >= 0xA0) standard = false;
  }
  if (standard && written != bytes) std::abort();
  // Java text of any code units, lone surrogate halves included, survives.
  std::u16string units(size / 2, u'\0');
  for (size_t i = 0; i < units.size(); ++i) units[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
  if (utf16FromNative(nativeFromUtf16(units)) != units) std::abort();
  return 0;
}
