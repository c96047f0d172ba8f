#include "flat_ascii_reader.h"

#include <istream>
#include <memory>

#include "command.h"
#include "diagnostics.h"
#include "flat_ascii_values.h"
#include "nesting.h"

namespace zv_parser {
namespace {

bool isIdentifierChar(int c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

bool isLineEnd(int c) { return c == '\n' || c == '\r'; }

void trimBlanks(std::string& text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) {
    text.clear();
    return;
  }
  text.erase(text.find_last_not_of(' ') + 1);
  text.erase(0, first);
}

void stripQuotes(std::string& text) {
  if (!text.empty() && text.front() == '"') text.erase(0, 1);
  if (!text.empty() && text.back() == '"') text.pop_back();
}

}  // namespace

FlatAsciiReader::FlatAsciiReader(std::istream& in, const char* loggerName)
    : in_(in), buf_(in.rdbuf()), loggerName_(loggerName) {
  in_.unsetf(std::ios::skipws);
  // A stream that is not good gives no bytes, as a get() on it would.
  if (!in_.good() || buf_ == nullptr) {
    ended_ = true;
    in_.setstate(std::ios::failbit);
  }
}

FlatAsciiReader::~FlatAsciiReader() {
  // A byte read ahead goes back to the stream it came from.
  if (pending_ != kEnd) buf_->sputbackc(static_cast<char>(pending_));
}

void FlatAsciiReader::markEnded() {
  ended_ = true;
  in_.setstate(std::ios::eofbit | std::ios::failbit);
}

int FlatAsciiReader::readLineEndOrEnd(int c) {
  if (c == std::char_traits<char>::eof()) {
    markEnded();
    return kEnd;
  }
  // A 32-bit counter; past its range it wraps rather than overflow.
  line_ = static_cast<int>(static_cast<unsigned>(line_) + 1u);
  if (c == '\r') {
    const int next = buf_->sgetc();
    if (next == '\n') {
      buf_->sbumpc();
    } else if (next == std::char_traits<char>::eof()) {
      markEnded();
    }
  }
  return c;
}

int FlatAsciiReader::skipComment() {
  for (;;) {
    const int c = get();
    if (c == kEnd || isLineEnd(c) || c == 0) return c;
  }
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
  std::string subkind, value, rest;
  if (readToken(subkind, Delimiters::kHeader, true) != '(') {
    sendDiagnostic(loggerName_, ERROR, "Command subkind expected at line %i", line_);
    return nullptr;
  }
  if (readToken(value, Delimiters::kHeader, true) != ')') {
    sendDiagnostic(loggerName_, ERROR, "Missing '(' after command subkind at line %i", line_);
    return nullptr;
  }
  if (readToken(rest, Delimiters::kHeader, true) != '{') {
    sendDiagnostic(loggerName_, ERROR, "Missing '{' after command declaration at line %i", line_);
    return nullptr;
  }
  auto command = std::make_unique<Command>(subkind.c_str(), value.c_str());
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
      ICommand* child = readDeclaredCommand(depth + 1);
      if (aborted_) return nullptr;
      if (child != nullptr) command->addCommand(child);
    } else if (isIdentifierChar(c)) {
      unget(c);
      readProperty(*command);
    }
  }
}

int FlatAsciiReader::readToken(std::string& token, Delimiters delimiters, bool strip) {
  const auto isDelimiter = [delimiters](int c) {
    if (delimiters == Delimiters::kField) return c == '\n' || c == '\r' || c == ',';
    return c == '(' || c == ')' || c == '{' || c == '}' || c == ',';
  };
  token.clear();
  int c = get();
  while (c == ' ') c = get();
  const bool quoted = c == '"';
  if (quoted) {
    token.push_back('"');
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
    token.push_back(static_cast<char>(c));
    if (quoted && c == '"') {
      closed = true;
      break;
    }
    c = get();
  }
  // What follows the closing quote up to the next delimiter is dropped.
  while (closed) {
    c = get();
    if (c == kEnd || c == 0 || isDelimiter(c)) {
      result = c;
      break;
    }
  }
  trimBlanks(token);
  if (strip) stripQuotes(token);
  return result;
}

int FlatAsciiReader::readFields() {
  // The field texts are kept from line to line, so that their storage is
  // reused.
  fieldCount_ = 0;
  int result;
  do {
    result = readToken(token_, Delimiters::kField, false);
    if (token_.empty()) {
      result = ',';
    } else {
      stripQuotes(token_);
      if (fieldCount_ == fields_.size()) fields_.emplace_back();
      fields_[fieldCount_++].swap(token_);
    }
  } while ((result == ',' || result == 0) && !ended_);
  return result;
}

int FlatAsciiReader::readProperty(ICommand& command) {
  const int line = line_;
  const int result = readFields();
  if (fieldCount_ < 3 || !isLineEnd(result)) {
    sendDiagnostic(loggerName_, WARNING,
           "Wrong formatted field or unexpected end of line encountered while parsing property at "
           "line %i. Property will be ignored.",
           line);
    return result;
  }
  const std::string& name = fields_[0];
  const std::string& keyword = fields_[1];
  const int kind = kindOfKeyword(keyword.c_str());
  if (kind < 0) {
    sendDiagnostic(loggerName_, WARNING, "Unsupported property kind '%s' at line %i. Property '%s' will be ignored.",
           keyword.c_str(), line, name.c_str());
    return result;
  }
  if (isSingleValueKind(kind) && fieldCount_ > 3) {
    sendDiagnostic(loggerName_, WARNING,
           "More than one value find for kind '%s' at line %i. Only first value will be used. "
           "Following values will be ignored.",
           keyword.c_str(), line);
  }
  std::unique_ptr<IProperty> property(makeProperty(kind, name, fields_.begin() + 2, fields_.begin() + static_cast<std::ptrdiff_t>(fieldCount_)));
  if (!command.addProperty(property.get())) {
    sendDiagnostic(loggerName_, WARNING, "Unable to insert property '%s' into command '%s' at line %i. Property will be ignored.",
           name.c_str(), command.getSubkind(), line);
    return result;
  }
  property.release();
  return result;
}

}  // namespace zv_parser
