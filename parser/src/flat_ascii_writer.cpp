#include "flat_ascii_writer.h"

#include <cstdint>
#include <ostream>
#include <utility>
#include <vector>

#include "nesting.h"
#include "stream_bytes.h"

namespace zv_parser {
namespace {

bool nestsWithinLimit(const ICommand& root) {
  std::vector<std::pair<const ICommand*, size_t>> pending{{&root, 0}};
  while (!pending.empty()) {
    const auto [command, depth] = pending.back();
    pending.pop_back();
    const size_t count = command->getCommandCount();
    if (count != 0 && depth + 1 >= kMaxCommandDepth) return false;
    for (size_t i = 0; i < count; ++i) {
      if (const ICommand* child = command->getCommand(i)) pending.emplace_back(child, depth + 1);
    }
  }
  return true;
}

const char* keywordOf(int kind) {
  switch (kind) {
    case DOUBLE: return ",double";
    case INT: return ",int";
    case STRING: return ",string";
    case BOOL: return ",bool";
    case VDOUBLE: return ",vdouble";
    case VINT: return ",vint";
    case VSTRING: return ",vstring";
    case VBOOL: return ",vbool";
    case LONG: return ",long";
    case VLONG: return ",vlong";
  }
  return nullptr;
}

template <typename T>
const T* element(const IProperty& property, size_t index) {
  return static_cast<const T*>(property.getValue(index));
}

}  // namespace

FlatAsciiWriter::FlatAsciiWriter(std::ostream& out) : out_(out), buf_(out.rdbuf()), numbers_(out) {}

bool FlatAsciiWriter::write(const ICommand& command) {
  if (!nestsWithinLimit(command)) return false;
  // As the stream's own output does: nothing goes to a stream that is not
  // good, and a tied stream is flushed first.
  if (!out_.good() || buf_ == nullptr) {
    mrs::setStateQuietly(out_, std::ios::failbit);
    return false;
  }
  if (std::ostream* tie = out_.tie()) {
    try {
      tie->flush();
    } catch (...) {
    }
  }
  next_ = StreamAreas::putNext(*buf_);
  end_ = StreamAreas::putEnd(*buf_);
  writeCommand(command, 0);
  settle();
  if (!failed_) {
    try {
      if (buf_->pubsync() == -1) fail();
    } catch (...) {
      fail();
    }
  }
  return !failed_;
}

void FlatAsciiWriter::settle() {
  if (next_ != nullptr) StreamAreas::produce(*buf_, static_cast<size_t>(next_ - StreamAreas::putNext(*buf_)));
  next_ = end_ = nullptr;
}

void FlatAsciiWriter::putThroughBuffer(std::string_view text) {
  if (failed_ || text.empty()) return;
  settle();
  try {
    if (buf_->sputn(text.data(), static_cast<std::streamsize>(text.size())) ==
        static_cast<std::streamsize>(text.size())) {
      next_ = StreamAreas::putNext(*buf_);
      end_ = StreamAreas::putEnd(*buf_);
      return;
    }
  } catch (...) {
  }
  fail();
}

void FlatAsciiWriter::fail() {
  failed_ = true;
  mrs::setStateQuietly(out_, std::ios::badbit);
}

void FlatAsciiWriter::indent(size_t depth) {
  static constexpr char kTabs[] = "\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t";
  constexpr size_t kChunk = sizeof kTabs - 1;
  for (; depth > kChunk; depth -= kChunk) put(std::string_view(kTabs, kChunk));
  put(std::string_view(kTabs, depth));
}

void FlatAsciiWriter::writeCommand(const ICommand& command, size_t depth) {
  indent(depth);
  put('.');
  if (const char* subkind = command.getSubkind()) put(subkind);
  put('(');
  if (const char* value = command.getValue()) {
    put('"');
    put(value);
    put('"');
  }
  put(")  {\n");
  writeProperties(command, depth + 1);
  for (size_t i = 0; i < command.getCommandCount(); ++i) {
    if (const ICommand* child = command.getCommand(i)) writeCommand(*child, depth + 1);
  }
  indent(depth);
  put("}\n\n");
}

void FlatAsciiWriter::writeProperties(const ICommand& command, size_t depth) {
  for (size_t i = 0;; ++i) {
    const IProperty* property = command.getProperty(i);
    if (property == nullptr) return;
    // A kind this format has no keyword for is left out.
    if (keywordOf(property->getType()) == nullptr) continue;
    indent(depth);
    writeProperty(*property);
    put('\n');
  }
}

void FlatAsciiWriter::writeProperty(const IProperty& property) {
  const int kind = property.getType();
  put(property.getName());
  put(keywordOf(kind));
  const bool array = kind == VDOUBLE || kind == VINT || kind == VSTRING || kind == VBOOL || kind == VLONG;
  const size_t count = array ? property.getCount() : 1;
  for (size_t i = 0; i < count; ++i) {
    put(array ? std::string_view(", ") : std::string_view(","));
    switch (kind) {
      case DOUBLE:
      case VDOUBLE:
        if (const auto* v = element<double>(property, i)) put(numbers_.format(*v));
        break;
      case INT:
      case VINT:
        if (const auto* v = element<int32_t>(property, i)) put(numbers_.format(*v));
        break;
      case LONG:
      case VLONG:
        if (const auto* v = element<int64_t>(property, i)) put(numbers_.format(*v));
        break;
      case BOOL:
      case VBOOL:
        // Any byte other than 0 is written as true.
        if (const auto* v = element<unsigned char>(property, i)) put(numbers_.formatBool(*v != 0));
        break;
      case STRING:
      case VSTRING: {
        // An entry without text is written as an empty text.
        const char* text = element<char>(property, i);
        put('"');
        if (text != nullptr) put(text);
        put('"');
        break;
      }
    }
  }
}

}  // namespace zv_parser
