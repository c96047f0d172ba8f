// Reads commands in the flat-ascii form, counting lines (LF, CR and CR LF
// each count one) for the diagnostics.
//
// The text is scanned in place in the stream buffer's get area, a run of
// ordinary bytes at a time; only what the reader has taken is consumed from
// the buffer. A buffer that fails (throws) is the end of the text to the
// reader, and leaves the stream bad and the reader failed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <streambuf>
#include <string>
#include <vector>

#include <zvParser/command.h>

namespace zv_parser {

class FlatAsciiReader {
 public:
  // Switches off the stream's skipping of white space and leaves it off.
  FlatAsciiReader(std::istream& in, const char* loggerName);
  // Hands back to the stream what was looked at but not taken.
  ~FlatAsciiReader();

  FlatAsciiReader(const FlatAsciiReader&) = delete;
  FlatAsciiReader& operator=(const FlatAsciiReader&) = delete;

  // The next command, owned by the caller, or null. What follows its closing
  // brace stays in the stream.
  ICommand* readCommand();
  // The stream could give no more bytes.
  bool ended() const { return ended_; }
  // Reading stopped at commands nested too deeply.
  bool aborted() const { return aborted_; }
  // The stream failed: it was bad to begin with, or its buffer threw.
  bool failed() const { return failed_; }

 private:
  enum class Delimiters { kHeader, kField };
  static constexpr int kEnd = -1;

  // A token's text inside text_, trimmed; text_ holds it NUL-terminated
  // once it is finished.
  struct Span {
    size_t offset;
    size_t size;
  };

  // The command whose "." was just read, at nesting `depth`.
  ICommand* readDeclaredCommand(size_t depth);
  // Returns the byte that ended the property line, or kEnd.
  int readProperty(ICommand& command);
  int readFields();
  // Appends the token to text_ and gives its span; returns the byte that
  // ended it, or kEnd.
  int readToken(Delimiters delimiters, bool strip, Span& token);
  // Drops one leading and one trailing double quote.
  void stripQuotes(Span& token) const {
    if (token.size != 0 && text_[token.offset] == '"') {
      ++token.offset;
      --token.size;
    }
    if (token.size != 0 && text_[token.offset + token.size - 1] == '"') --token.size;
  }
  // Cuts text_ after the token and terminates it.
  void finish(const Span& token) {
    text_.resize(token.offset + token.size);
    text_.push_back('\0');
  }
  const char* textOf(const Span& token) const { return text_.data() + token.offset; }
  // Skips a comment; returns the line end or NUL that ended it, or kEnd.
  int skipComment();

  // The next byte, or kEnd once the stream can give no more.
  int get() {
    if (next_ == end_ && !refill()) return kEnd;
    const unsigned char c = static_cast<unsigned char>(*next_++);
    // Only the two line ends need more work.
    return c == '\n' || c == '\r' ? lineEnd(c) : c;
  }
  // Puts back the byte just taken by get(), which was not a line end.
  void unget() { --next_; }
  // The first byte at or after `from` in the bytes at hand whose class
  // shares a bit with `stops`, or end_.
  const char* runEnd(const char* from, uint8_t stops) const;
  // Appends to `into` (null: drops) the bytes from the read position up to
  // the first one whose class shares a bit with `stops`, or to the end.
  void takeRun(uint8_t stops, std::string* into);
  int lineEnd(int c);
  // Makes bytes ready at next_; false at the end of the stream or when it fails.
  bool refill();
  // Consumes from the stream what was taken from the window, and puts back a
  // byte read ahead from a buffer without a get area.
  void settle();
  void markEnded();
  void markFailed();

  std::istream& in_;
  std::streambuf* const buf_;
  const char* const loggerName_;
  // The bytes ready for reading: part of the buffer's get area, or single_.
  const char* next_ = nullptr;
  const char* end_ = nullptr;
  bool inGetArea_ = false;
  char single_ = 0;
  int line_ = 1;
  bool ended_ = false;
  bool aborted_ = false;
  bool failed_ = false;
  // The texts of one header or property line, kept from line to line so
  // that their storage is reused.
  std::string text_;
  std::vector<Span> fields_;
  std::vector<const char*> values_;
};

}  // namespace zv_parser
