// Reads commands in the flat-ascii form, one byte at a time, counting lines
// (LF, CR and CR LF each count one) for the diagnostics.
#pragma once

#include <cstddef>
#include <streambuf>
#include <string>
#include <vector>

#include <zvParser/command.h>

namespace zv_parser {

class FlatAsciiReader {
 public:
  // Switches off the stream's skipping of white space and leaves it off.
  FlatAsciiReader(std::istream& in, const char* loggerName);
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

 private:
  enum class Delimiters { kHeader, kField };
  static constexpr int kEnd = -1;

  // The command whose "." was just read, at nesting `depth`.
  ICommand* readDeclaredCommand(size_t depth);
  // Returns the byte that ended the property line, or kEnd.
  int readProperty(ICommand& command);
  int readFields();
  int readToken(std::string& token, Delimiters delimiters, bool strip);
  // Skips a comment; returns the line end or NUL that ended it, or kEnd.
  int skipComment();

  // The next byte, or kEnd once the stream can give no more.
  int get() {
    if (pending_ != kEnd) {
      const int c = pending_;
      pending_ = kEnd;
      return c;
    }
    if (ended_) return kEnd;
    const int c = buf_->sbumpc();
    // Only the end of the stream (-1) and the two line ends need more work.
    return c == '\n' || c == '\r' || c < 0 ? readLineEndOrEnd(c) : c;
  }
  int readLineEndOrEnd(int c);
  void unget(int c) { pending_ = c; }
  void markEnded();

  std::istream& in_;
  std::streambuf* const buf_;
  const char* const loggerName_;
  int line_ = 1;
  int pending_ = kEnd;
  bool ended_ = false;
  bool aborted_ = false;
  std::vector<std::string> fields_;
  size_t fieldCount_ = 0;
  std::string token_;
};

}  // namespace zv_parser
