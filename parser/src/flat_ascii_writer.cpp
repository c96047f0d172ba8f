#include "flat_ascii_writer.h"

#include <cstdint>
#include <ostream>
#include <utility>
#include <vector>

#include "nesting.h"

namespace zv_parser {
namespace {

constexpr size_t kDrainSize = 64 * 1024;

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

FlatAsciiWriter::FlatAsciiWriter(std::ostream& out) : out_(out), numbers_(out) {}

bool FlatAsciiWriter::write(const ICommand& command) {
  if (!nestsWithinLimit(command)) return false;
  writeCommand(command, 0);
  drain(true);
  out_.flush();
  return !out_.fail();
}

void FlatAsciiWriter::drain(bool always) {
  if (text_.empty() || (!always && text_.size() < kDrainSize)) return;
  out_.write(text_.data(), static_cast<std::streamsize>(text_.size()));
  text_.clear();
}

void FlatAsciiWriter::writeCommand(const ICommand& command, size_t depth) {
  indent(depth);
  text_ += '.';
  if (const char* subkind = command.getSubkind()) text_ += subkind;
  text_ += '(';
  if (const char* value = command.getValue()) {
    text_ += '"';
    text_ += value;
    text_ += '"';
  }
  text_ += ")  {\n";
  writeProperties(command, depth + 1);
  for (size_t i = 0; i < command.getCommandCount(); ++i) {
    if (const ICommand* child = command.getCommand(i)) writeCommand(*child, depth + 1);
  }
  indent(depth);
  text_ += "}\n\n";
  drain(false);
}

void FlatAsciiWriter::writeProperties(const ICommand& command, size_t depth) {
  for (size_t i = 0;; ++i) {
    const IProperty* property = command.getProperty(i);
    if (property == nullptr) return;
    // A kind this format has no keyword for is left out.
    if (keywordOf(property->getType()) == nullptr) continue;
    indent(depth);
    writeProperty(*property);
    text_ += '\n';
    drain(false);
  }
}

void FlatAsciiWriter::writeProperty(const IProperty& property) {
  const int kind = property.getType();
  text_ += property.getName();
  text_ += keywordOf(kind);
  const bool array = kind == VDOUBLE || kind == VINT || kind == VSTRING || kind == VBOOL || kind == VLONG;
  const size_t count = array ? property.getCount() : 1;
  for (size_t i = 0; i < count; ++i) {
    text_ += array ? ", " : ",";
    switch (kind) {
      case DOUBLE:
      case VDOUBLE:
        if (const auto* v = element<double>(property, i)) numbers_.appendDouble(text_, *v);
        break;
      case INT:
      case VINT:
        if (const auto* v = element<int32_t>(property, i)) numbers_.appendInteger(text_, *v);
        break;
      case LONG:
      case VLONG:
        if (const auto* v = element<int64_t>(property, i)) numbers_.appendInteger(text_, *v);
        break;
      case BOOL:
      case VBOOL:
        // Any byte other than 0 is written as true.
        if (const auto* v = element<unsigned char>(property, i)) numbers_.appendBool(text_, *v != 0);
        break;
      case STRING:
      case VSTRING: {
        // An entry without text is written as an empty text.
        const char* text = element<char>(property, i);
        text_ += '"';
        if (text != nullptr) text_ += text;
        text_ += '"';
        break;
      }
    }
  }
}

}  // namespace zv_parser
