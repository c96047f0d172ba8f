#include "flat_ascii_reader.h"

#include <array>
#include <memory>

#include "command.h"
#include "diagnostics.h"
#include "flat_ascii_values.h"
#include "nesting.h"
#include "stream_areas.h"
#include "stream_bytes.h"

namespace zv_parser {
namespace {

// Byte classes: a run of bytes of none of the classes a loop stops at is
// taken in one step.
enum : uint8_t {
  kNul = 1,
  kLineEnd = 2,
  kComma = 4,
  kBracket = 8,  // ( ) { }
  kQuote = 16,
};

constexpr std::array<uint8_t, 256> kClasses = [] {
  std::array<uint8_t, 256> classes{};
  classes[0] = kNul;
  classes['\n'] = classes['\r'] = kLineEnd;
  classes[','] = kComma;
  classes['('] = classes[')'] = classes['{'] = classes['}'] = kBracket;
  classes['"'] = kQuote;
  return classes;
}();

constexpr uint8_t kFieldDelimiters = kLineEnd | kComma;
constexpr uint8_t kHeaderDelimiters = kBracket | kComma;
// A quoted token runs to its closing quote; line ends in it are counted.
constexpr uint8_t kQuotedStops = kQuote | kLineEnd;
constexpr uint8_t kCommentStops = kNul | kLineEnd;

bool isIdentifierChar(int c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

bool isLineEnd(int c) { return c == '\n' || c == '\r'; }

}  // namespace

FlatAsciiReader::FlatAsciiReader(std::istream& in, const char* loggerName)
    : in_(in), buf_(in.rdbuf()), loggerName_(loggerName) {
  in_.unsetf(std::ios::skipws);
  // A stream that is not good gives no bytes, as a get() on it would; one
  // that is bad already failed.
  if (!in_.good() || buf_ == nullptr) {
    ended_ = true;
    failed_ = in_.bad() || buf_ == nullptr;
    mrs::setStateQuietly(in_, std::ios::failbit);
  }
}

FlatAsciiReader::~FlatAsciiReader() { settle(); }

void FlatAsciiReader::settle() {
  if (inGetArea_) {
    StreamAreas::consume(*buf_, static_cast<size_t>(next_ - StreamAreas::getNext(*buf_)));
  } else if (next_ != end_) {
    try {
      buf_->sputbackc(single_);
    } catch (...) {
    }
  }
  next_ = end_ = nullptr;
  inGetArea_ = false;
}

bool FlatAsciiReader::refill() {
  if (ended_) return false;
  settle();
  using Traits = std::streambuf::traits_type;
  try {
    if (Traits::eq_int_type(buf_->sgetc(), Traits::eof())) {
      markEnded();
      return false;
    }
    const char* next = StreamAreas::getNext(*buf_);
    const char* end = StreamAreas::getEnd(*buf_);
    if (next < end) {
      next_ = next;
      end_ = end;
      inGetArea_ = true;
      return true;
    }
    // A buffer without a get area gives its bytes one call at a time.
    const int c = buf_->sbumpc();
    if (Traits::eq_int_type(c, Traits::eof())) {
      markEnded();
      return false;
    }
    single_ = Traits::to_char_type(c);
    next_ = &single_;
    end_ = next_ + 1;
    return true;
  } catch (...) {
    markFailed();
    return false;
  }
}

void FlatAsciiReader::markEnded() {
  ended_ = true;
  mrs::setStateQuietly(in_, std::ios::eofbit | std::ios::failbit);
}

void FlatAsciiReader::markFailed() {
  // As the stream's own reads do when its buffer throws.
  ended_ = true;
  failed_ = true;
  mrs::setStateQuietly(in_, std::ios::badbit);
}

int FlatAsciiReader::lineEnd(int c) {
  // A 32-bit counter; past its range it wraps rather than overflow.
  line_ = static_cast<int>(static_cast<unsigned>(line_) + 1u);
  if (c == '\r' && (next_ != end_ || refill()) && *next_ == '\n') ++next_;
  return c;
}

const char* FlatAsciiReader::runEnd(const char* from, uint8_t stops) const {
  while (from != end_ && (kClasses[static_cast<unsigned char>(*from)] & stops) == 0) ++from;
  return from;
}

void FlatAsciiReader::takeRun(uint8_t stops, std::string* into) {
  for (;;) {
    const char* p = runEnd(next_, stops);
    if (into != nullptr) into->append(next_, static_cast<size_t>(p - next_));
    next_ = p;
    if (p != end_ || !refill()) return;
  }
}

int FlatAsciiReader::skipComment() {
  takeRun(kCommentStops, nullptr);
  return get();
}

ICommand* FlatAsciiReader::readCommand() {
  for (;;) {
    const int c = get();
    if (c == kEnd) return nullptr;
    if (c == '\'') {
      skipComment();
    } else if (c == '.') {
      return readDeclaredCommand(0);
    }
  }
}

ICommand* FlatAsciiReader::readDeclaredCommand(size_t depth) {
  text_.clear();
  Span subkind, value, rest;
  if (readToken(Delimiters::kHeader, true, subkind) != '(') {
    sendDiagnostic(loggerName_, ERROR, "Command subkind expected at line %i", line_);
    return nullptr;
  }
  finish(subkind);
  if (readToken(Delimiters::kHeader, true, value) != ')') {
    sendDiagnostic(loggerName_, ERROR, "Missing '(' after command subkind at line %i", line_);
    return nullptr;
  }
  finish(value);
  if (readToken(Delimiters::kHeader, true, rest) != '{') {
    sendDiagnostic(loggerName_, ERROR, "Missing '{' after command declaration at line %i", line_);
    return nullptr;
  }
  auto command = std::make_unique<Command>(textOf(subkind), textOf(value));
  for (;;) {
    const int c = get();
    if (c == kEnd) {
      sendDiagnostic(loggerName_, ERROR, "Reached end of file with wrong pair of '}'");
      return nullptr;
    }
    if (c == '}') return command.release();
    if (c == '\'') {
      skipComment();
    } else if (c == '.') {
      if (depth + 1 >= kMaxCommandDepth) {
        sendDiagnostic(loggerName_, ERROR, "Commands nested deeper than %i levels at line %i; reading stops.",
                       static_cast<int>(kMaxCommandDepth), line_);
        aborted_ = true;
        return nullptr;
      }
      std::unique_ptr<ICommand> child(readDeclaredCommand(depth + 1));
      if (aborted_) return nullptr;
      if (child != nullptr && command->addCommand(child.get())) child.release();
    } else if (isIdentifierChar(c)) {
      unget();
      readProperty(*command);
    }
  }
}

int FlatAsciiReader::readToken(Delimiters delimiters, bool strip, Span& token) {
  const uint8_t delimiterClasses = delimiters == Delimiters::kField ? kFieldDelimiters : kHeaderDelimiters;
  // Line ends stop every run, to be counted, also where they do not delimit.
  const auto stops = static_cast<uint8_t>(delimiterClasses | kNul | kLineEnd);
  const auto isDelimiter = [delimiterClasses](int c) {
    return (kClasses[static_cast<unsigned char>(c)] & delimiterClasses) != 0;
  };
  const size_t start = text_.size();
  // Most tokens end, at a delimiter, inside the bytes at hand and hold no
  // line end: they are taken in one step.
  while (next_ != end_ && *next_ == ' ') ++next_;
  if (next_ != end_ && *next_ != '\'') {
    const char* last;  // one past the token's text
    const char* stop;  // the delimiter or NUL that ends the token
    if (*next_ != '"') {
      last = stop = runEnd(next_, stops);
    } else {
      // Only a text whose closing quote comes before any line end; what
      // follows the quote up to the delimiter is dropped.
      last = runEnd(next_ + 1, kQuotedStops);
      stop = last != end_ && *last == '"' ? runEnd(++last, stops) : end_;
    }
    if (stop != end_ && (kClasses[static_cast<unsigned char>(*stop)] & (delimiterClasses | kNul)) != 0) {
      while (last != next_ && last[-1] == ' ') --last;
      text_.append(next_, static_cast<size_t>(last - next_));
      token = {start, static_cast<size_t>(last - next_)};
      if (strip) stripQuotes(token);
      next_ = stop;
      return get();
    }
  }
  int c = get();
  while (c == ' ') c = get();
  const bool quoted = c == '"';
  if (quoted) {
    text_.push_back('"');
    c = get();
  } else if (c == '\'') {
    c = skipComment();
  }
  int result = kEnd;
  bool closed = false;
  while (c != kEnd) {
    if (!quoted && (c == 0 || isDelimiter(c))) {
      result = c;
      break;
    }
    text_.push_back(static_cast<char>(c));
    if (quoted && c == '"') {
      closed = true;
      break;
    }
    takeRun(quoted ? kQuotedStops : stops, &text_);
    c = get();
  }
  // What follows the closing quote up to the next delimiter is dropped.
  while (closed) {
    takeRun(stops, nullptr);
    c = get();
    if (c == kEnd || c == 0 || isDelimiter(c)) {
      result = c;
      break;
    }
  }
  // Blanks are trimmed while the quotes are still there.
  size_t begin = start;
  size_t end = text_.size();
  while (begin != end && text_[begin] == ' ') ++begin;
  while (end != begin && text_[end - 1] == ' ') --end;
  token = {begin, end - begin};
  if (strip) stripQuotes(token);
  return result;
}

int FlatAsciiReader::readFields() {
  text_.clear();
  fields_.clear();
  int result;
  do {
    const size_t start = text_.size();
    Span field;
    result = readToken(Delimiters::kField, false, field);
    if (field.size == 0) {
      text_.resize(start);
      result = ',';
    } else {
      stripQuotes(field);
      finish(field);
      fields_.push_back(field);
    }
  } while ((result == ',' || result == 0) && !ended_);
  return result;
}

int FlatAsciiReader::readProperty(ICommand& command) {
  const int line = line_;
  const int result = readFields();
  if (fields_.size() < 3 || !isLineEnd(result)) {
    sendDiagnostic(loggerName_, WARNING,
                   "Wrong formatted field or unexpected end of line encountered while parsing property at "
                   "line %i. Property will be ignored.",
                   line);
    return result;
  }
  const char* name = textOf(fields_[0]);
  const char* keyword = textOf(fields_[1]);
  const int kind = kindOfKeyword(keyword);
  if (kind < 0) {
    sendDiagnostic(loggerName_, WARNING, "Unsupported property kind '%s' at line %i. Property '%s' will be ignored.",
                   keyword, line, name);
    return result;
  }
  if (isSingleValueKind(kind) && fields_.size() > 3) {
    sendDiagnostic(loggerName_, WARNING,
                   "More than one value find for kind '%s' at line %i. Only first value will be used. "
                   "Following values will be ignored.",
                   keyword, line);
  }
  values_.clear();
  for (size_t i = 2; i < fields_.size(); ++i) values_.push_back(textOf(fields_[i]));
  std::unique_ptr<IProperty> property(makeProperty(kind, name, values_.data(), values_.size()));
  if (!command.addProperty(property.get())) {
    sendDiagnostic(loggerName_, WARNING,
                   "Unable to insert property '%s' into command '%s' at line %i. Property will be ignored.", name,
                   command.getSubkind(), line);
    return result;
  }
  property.release();
  return result;
}

}  // namespace zv_parser
