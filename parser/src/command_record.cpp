// The command and property records, written and read with the tagged
// primitives.
#include <algorithm>
#include <climits>
#include <cstring>
#include <istream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <zvParser/command.h>
#include <zvParser/packer.h>
#include <zvParser/property.h>

#include "nesting.h"
#include "stream_bytes.h"
#include "tags.h"

namespace mrs {
namespace {

constexpr char kCommandClass[] = "ICommand";
constexpr char kPropertyClass[] = "IProperty";

using Text = std::unique_ptr<char[]>;

bool fitsCount(size_t count) { return count <= static_cast<size_t>(INT32_MAX); }
bool fitsText(const char* text) { return text == nullptr || fitsCount(std::strlen(text)); }

// 'a', the class name as a string, 'b'.
void writeRecordHead(std::ostream& out, const char* className, size_t length) {
  char head[1 + 5 + 16];
  head[0] = static_cast<char>(kMarkBegin);
  head[1] = static_cast<char>(kTagString);
  const int32_t n = static_cast<int32_t>(length);
  std::memcpy(head + 2, &n, sizeof n);
  std::memcpy(head + 6, className, length);
  head[6 + length] = static_cast<char>(kMarkBody);
  writeBytes(out, head, 7 + length);
}

// The class name must be exactly `className`; its length is checked before
// any of its bytes are taken, so a bogus length costs nothing.
bool readRecordHead(std::istream& in, const char* className, size_t length) {
  if (!takeTag(in, kMarkBegin) || !takeTag(in, kTagString)) return false;
  int32_t n;
  if (!readExact(in, &n, sizeof n) || n != static_cast<int32_t>(length)) return false;
  char name[16];
  if (!readExact(in, name, length) || std::memcmp(name, className, length) != 0) return false;
  return takeTag(in, kMarkBody);
}

// A text read into reusable storage, so that names and values that the
// model copies anyway cost no allocation of their own.
struct ScratchText {
  std::string bytes;
  bool null = true;
  const char* get() const { return null ? nullptr : bytes.c_str(); }
};

// Reads a string primitive as unpackString does, growing the storage while
// the bytes arrive.
bool readText(std::istream& in, ScratchText& text) {
  int32_t length;
  if (!takeTag(in, kTagString) || !readExact(in, &length, sizeof length) || length < 0) return false;
  text.null = length == 0;
  text.bytes.clear();
  const auto total = static_cast<size_t>(length);
  while (text.bytes.size() < total) {
    const size_t have = text.bytes.size();
    text.bytes.resize(std::min(total, std::max<size_t>(64 * 1024, have * 2)));
    if (!readExact(in, text.bytes.data() + have, text.bytes.size() - have)) return false;
  }
  return true;
}

bool readText(IUnpacker& unpacker, Text& text) {
  char* read = nullptr;
  if (!unpacker.unpackString(read)) return false;
  text.reset(read);
  return true;
}

// Reads an array with `read` and makes the property from it with `make`.
template <class T, class Read, class Make>
IProperty* readArrayProperty(const char* name, Read read, Make make) {
  T* data = nullptr;
  int32_t count = 0;
  if (!read(data, count)) return nullptr;
  std::unique_ptr<T[]> owned(data);
  return make(name, static_cast<size_t>(count), owned.get());
}

IProperty* readStringArrayProperty(IUnpacker& unpacker, const char* name) {
  int32_t count;
  if (!unpacker.unpackInt32(count) || count < 0) return nullptr;
  // Grows with the strings that actually arrive, never from the count.
  std::vector<Text> texts;
  for (int32_t i = 0; i < count; ++i) {
    Text text;
    if (!readText(unpacker, text)) return nullptr;
    texts.push_back(std::move(text));
  }
  std::vector<const char*> entries(texts.size());
  for (size_t i = 0; i < texts.size(); ++i) entries[i] = texts[i].get();
  return newStringSetProperty(name, entries.size(), entries.data());
}

IProperty* readPropertyValue(IUnpacker& unpacker, std::istream& in, int32_t kind, const char* name,
                             ScratchText& text) {
  switch (kind) {
    case DOUBLE: {
      double value;
      return unpacker.unpackDouble(value) ? newDoubleProperty(name, value) : nullptr;
    }
    case INT: {
      int32_t value;
      return unpacker.unpackInt32(value) ? newInt32Property(name, value) : nullptr;
    }
    case STRING:
      return readText(in, text) ? newStringProperty(name, text.get()) : nullptr;
    case BOOL: {
      bool value;
      return unpacker.unpackBool(value) ? newBoolProperty(name, value) : nullptr;
    }
    case LONG: {
      int64_t value;
      return unpacker.unpackInt64(value) ? newInt64Property(name, value) : nullptr;
    }
    case VDOUBLE:
      return readArrayProperty<double>(
          name, [&](double*& d, int32_t& n) { return unpacker.unpackDoubleArray(d, n); },
          newDoubleSetProperty);
    case VINT:
      return readArrayProperty<int32_t>(
          name, [&](int32_t*& d, int32_t& n) { return unpacker.unpackInt32Array(d, n); },
          newInt32SetProperty);
    case VBOOL:
      return readArrayProperty<bool>(
          name, [&](bool*& d, int32_t& n) { return unpacker.unpackBoolArray(d, n); },
          newBoolSetProperty);
    case VLONG:
      return readArrayProperty<int64_t>(
          name, [&](int64_t*& d, int32_t& n) { return unpacker.unpackInt64Array(d, n); },
          newInt64SetProperty);
    case VSTRING:
      return readStringArrayProperty(unpacker, name);
    default:
      return nullptr;
  }
}

// Bool storage may hold any byte; only 0 and 1 go on the wire.
bool boolAt(const IProperty* property) {
  return *static_cast<const unsigned char*>(property->getValue(0)) != 0;
}

template <class T>
const T* elements(const IProperty* property) {
  return static_cast<const T*>(property->getValue(0));
}

bool writePropertyValue(IPacker& packer, const IProperty* property, int kind) {
  const auto count = static_cast<int32_t>(property->getCount());
  switch (kind) {
    case DOUBLE:
      return packer.packDouble(*elements<double>(property));
    case INT:
      return packer.packInt32(*elements<int32_t>(property));
    case STRING:
      return packer.packString(elements<char>(property));
    case BOOL:
      return packer.packBool(boolAt(property));
    case LONG:
      return packer.packInt64(*elements<int64_t>(property));
    case VDOUBLE:
      return packer.packDoubleArray(elements<double>(property), count);
    case VINT:
      return packer.packInt32Array(elements<int32_t>(property), count);
    case VBOOL:
      return packer.packBoolArray(elements<bool>(property), count);
    case VLONG:
      return packer.packInt64Array(elements<int64_t>(property), count);
    case VSTRING: {
      bool written = packer.packInt32(count);
      for (int32_t i = 0; i < count; ++i) {
        written = packer.packString(static_cast<const char*>(property->getValue(static_cast<size_t>(i)))) &&
                  written;
      }
      return written;
    }
    default:
      return false;
  }
}

bool propertyFits(const IProperty* property, int kind) {
  if (!fitsText(property->getName()) || !fitsCount(property->getCount())) return false;
  if (kind == STRING) return fitsText(static_cast<const char*>(property->getValue(0)));
  if (kind == VSTRING) {
    for (size_t i = 0; i < property->getCount(); ++i) {
      if (!fitsText(static_cast<const char*>(property->getValue(i)))) return false;
    }
  }
  return true;
}

}  // namespace

bool ZvCmdPacker::pack(const IProperty* property) {
  if (property == nullptr || out_ == nullptr) return false;
  const int kind = property->getType();
  if (!propertyFits(property, kind)) return false;
  writeRecordHead(*out_, kPropertyClass, sizeof kPropertyClass - 1);
  packString(property->getName());
  packInt32(kind);
  const bool written = writePropertyValue(*this, property, kind);
  return written && !out_->fail();
}

bool ZvCmdPacker::pack(const ICommand* command) {
  if (command == nullptr || out_ == nullptr) return false;
  return packCommandAt(command, 0) && !out_->fail();
}

bool ZvCmdPacker::packCommandAt(const ICommand* command, size_t depth) {
  if (depth >= zv_parser::kMaxCommandDepth) return false;
  const size_t properties = command->getPropertyCount();
  const size_t commands = command->getCommandCount();
  if (!fitsText(command->getSubkind()) || !fitsText(command->getValue()) || !fitsCount(properties) ||
      !fitsCount(commands)) {
    return false;
  }
  writeRecordHead(*out_, kCommandClass, sizeof kCommandClass - 1);
  packString(command->getSubkind());
  packString(command->getValue());
  packInt32(static_cast<int32_t>(properties));
  packInt32(static_cast<int32_t>(commands));
  // Every item is written even after one failed, so the bytes are those of
  // the whole tree; the result tells whether the record can be read back.
  bool written = true;
  for (size_t i = 0; i < properties; ++i) written = pack(command->getProperty(i)) && written;
  for (size_t i = 0; i < commands; ++i) written = packCommandAt(command->getCommand(i), depth + 1) && written;
  return written;
}

struct ZvCmdUnpacker::Scratch {
  ScratchText first;
  ScratchText second;
};

bool ZvCmdUnpacker::unpack(IProperty*& property) {
  Scratch scratch;
  return in_ != nullptr && unpackProperty(property, scratch);
}

bool ZvCmdUnpacker::unpackProperty(IProperty*& property, Scratch& scratch) {
  if (!readRecordHead(*in_, kPropertyClass, sizeof kPropertyClass - 1)) return false;
  int32_t kind;
  if (!readText(*in_, scratch.first) || !unpackInt32(kind)) return false;
  IProperty* read = readPropertyValue(*this, *in_, kind, scratch.first.get(), scratch.second);
  if (read == nullptr) return false;
  property = read;
  return true;
}

bool ZvCmdUnpacker::unpack(ICommand*& command) {
  Scratch scratch;
  return in_ != nullptr && unpackCommandAt(command, 0, scratch);
}

bool ZvCmdUnpacker::unpackCommandAt(ICommand*& command, size_t depth, Scratch& scratch) {
  if (depth >= zv_parser::kMaxCommandDepth || !readRecordHead(*in_, kCommandClass, sizeof kCommandClass - 1)) {
    return false;
  }
  int32_t properties;
  int32_t commands;
  if (!readText(*in_, scratch.first) || !readText(*in_, scratch.second) || !unpackInt32(properties) ||
      !unpackInt32(commands) || properties < 0 || commands < 0) {
    return false;
  }
  ICommand* read = newCommand(scratch.first.get(), scratch.second.get());
  command = read;
  // An inner record that fails ends this command; what was read stays.
  for (int32_t i = 0; i < properties; ++i) {
    IProperty* property = nullptr;
    if (!unpackProperty(property, scratch)) return true;
    read->addProperty(property);
  }
  for (int32_t i = 0; i < commands; ++i) {
    ICommand* child = nullptr;
    if (!unpackCommandAt(child, depth + 1, scratch)) return true;
    read->addCommand(child);
  }
  return true;
}

}  // namespace mrs
