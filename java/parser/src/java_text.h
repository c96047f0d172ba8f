// Text between the native side's byte strings and Java's UTF-16 strings.
//
// Native text is UTF-8, with the two forms the Java side wrote in earlier
// versions (modified UTF-8) still understood: C0 80 for U+0000 and each half
// of a surrogate pair as three bytes of its own. Native strings end at their
// first NUL, so U+0000 from Java keeps the C0 80 form; everything else is
// written as standard UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace zv_jvparser {

// The UTF-16 text of native bytes. Each maximal part of a sequence that is
// not UTF-8 (a stray byte, a cut or overlong sequence, a value above
// U+10FFFF) reads as one U+FFFD, and reading goes on after it, so no byte
// can cut off the rest of a string. The three-byte forms of surrogate halves
// read as those halves, so a pair written that way is one character again.
std::u16string utf16FromNative(std::string_view bytes);

// The native bytes of UTF-16 text: standard UTF-8, a surrogate pair as the
// four bytes of its character, U+0000 as C0 80, and a lone surrogate half
// in its three-byte form, so that utf16FromNative gives the text back.
std::string nativeFromUtf16(std::u16string_view text);

}  // namespace zv_jvparser
