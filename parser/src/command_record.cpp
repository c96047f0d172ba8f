// The command and property records, written and read with the tagged
// primitives.
#include <algorithm>
#include <climits>
#include <cstring>
#include <istream>
#include <memory>
#include <new>
#include <ostream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <zvParser/command.h>
#include <zvParser/packer.h>
#include <zvParser/property.h>

#include "boundary.h"
#include "buffered_writer.h"
#include "command.h"
#include "nesting.h"
#include "property.h"
#include "stream_bytes.h"
#include "tagged_read.h"
#include "tags.h"

namespace mrs {
namespace {

using zv_parser::BoolByte;

constexpr char kCommandClass[] = "ICommand";
constexpr char kPropertyClass[] = "IProperty";

using Text = std::unique_ptr<char[]>;

bool fitsCount(size_t count) { return count <= static_cast<size_t>(INT32_MAX); }
bool fitsText(const char* text) { return text == nullptr || fitsCount(std::strlen(text)); }

// 'a', the class name as a string, 'b'.
void putRecordHead(BufferedWriter& writer, const char* className, size_t length) {
  writer.putByte(kMarkBegin);
  writer.putString(className, length);
  writer.putByte(kMarkBody);
}

// The class name must be exactly `className`; its length is checked before
// any of its bytes are taken, so a bogus length costs nothing.
template <size_t N>
bool readRecordHead(std::istream& in, const char (&className)[N]) {
  constexpr size_t length = N - 1;
  if (!takeTag(in, kMarkBegin) || !takeTag(in, kTagString)) return false;
  int32_t n;
  if (!readSmall(in, &n, sizeof n) || n != static_cast<int32_t>(length)) return false;
  char name[length];
  if (!readSmall(in, name, length) || std::memcmp(name, className, length) != 0) return false;
  return takeTag(in, kMarkBody);
}

// A text read into reusable storage, so that names and values that the
// model copies anyway cost no allocation of their own.
class ScratchText {
 public:
  const char* get() const { return null_ ? nullptr : bytes_.data(); }

  // Reads a string primitive as unpackString does; storage that cannot be
  // had throws std::bad_alloc.
  bool read(std::istream& in) {
    int32_t length;
    if (!readTaggedCount(in, kTagString, length)) return false;
    null_ = length == 0;
    const auto total = static_cast<size_t>(length);
    if (total <= kSmallRead) {
      makeRoom(total);
      if (!readSmall(in, bytes_.data(), total)) return false;
    } else if (!readLonger(in, total)) {
      return false;
    }
    bytes_[total] = '\0';
    return true;
  }

 private:
  // Kept out of the common path of short names and texts. All at once when
  // the stream has the bytes ready; beyond that, the storage grows as they
  // arrive.
  [[gnu::noinline]] bool readLonger(std::istream& in, size_t total) {
    for (size_t have = 0; have < total;) {
      const size_t part = std::min(total - have, std::max(readAhead(in), have));
      makeRoom(have + part);
      if (!readExact(in, bytes_.data() + have, part)) return false;
      have += part;
    }
    return true;
  }

  // Room for `size` bytes and a NUL; what is held is kept.
  void makeRoom(size_t size) {
    if (bytes_.size() <= size) bytes_.resize(std::max(size + 1, 2 * bytes_.size()));
  }

  std::vector<char> bytes_;
  bool null_ = true;
};

// A numeric or bool array, read into storage that the property then takes
// over.
template <class Property, class T>
IProperty* readArrayProperty(std::istream& in, Tag tag, const char* name) {
  int32_t count;
  if (!readTaggedCount(in, tag, count)) return nullptr;
  std::unique_ptr<T[]> values;
  if (count > 0) {
    values.reset(readElements<T>(in, static_cast<size_t>(count), 0));
    if (values == nullptr) return nullptr;
  }
  if constexpr (std::is_same_v<T, BoolByte>) {
    // The bytes arrived as they were sent; each is made 0 or 1.
    for (int32_t i = 0; i < count; ++i) values[i] = values[i] != 0;
  }
  return new Property(name, static_cast<size_t>(count), std::move(values));
}

IProperty* readStringArrayProperty(std::istream& in, const char* name) {
  int32_t count;
  if (!readTaggedCount(in, kTagInt32, count)) return nullptr;
  // Each string takes at least five bytes; room is made only for those the
  // stream has ready, and grows with the strings that actually arrive.
  std::vector<Text> texts;
  texts.reserve(std::min(static_cast<size_t>(count), readAhead(in) / 5));
  for (int32_t i = 0; i < count; ++i) {
    Text text;
    if (!readTaggedText(in, text)) return nullptr;
    texts.push_back(std::move(text));
  }
  return new zv_parser::StringSetProperty(name, std::move(texts));
}

template <class Property, class T>
IProperty* readScalarProperty(std::istream& in, Tag tag, const char* name) {
  T value;
  return readTagged(in, tag, value) ? new Property(name, &value) : nullptr;
}

IProperty* readPropertyValue(std::istream& in, int32_t kind, const char* name, ScratchText& text) {
  using namespace zv_parser;
  switch (kind) {
    case DOUBLE:
      return readScalarProperty<DoubleProperty, double>(in, kTagDouble, name);
    case INT:
      return readScalarProperty<Int32Property, int32_t>(in, kTagInt32, name);
    case STRING:
      return text.read(in) ? new StringProperty(name, text.get()) : nullptr;
    case BOOL: {
      BoolByte value;
      if (!readTagged(in, kTagBool, value)) return nullptr;
      value = value != 0;
      return new BoolProperty(name, &value);
    }
    case LONG:
      return readScalarProperty<Int64Property, int64_t>(in, kTagInt64, name);
    case VDOUBLE:
      return readArrayProperty<DoubleSetProperty, double>(in, kTagDoubleArray, name);
    case VINT:
      return readArrayProperty<Int32SetProperty, int32_t>(in, kTagInt32Array, name);
    case VBOOL:
      return readArrayProperty<BoolSetProperty, BoolByte>(in, kTagBoolArray, name);
    case VLONG:
      return readArrayProperty<Int64SetProperty, int64_t>(in, kTagInt64Array, name);
    case VSTRING:
      return readStringArrayProperty(in, name);
    default:
      return nullptr;
  }
}

template <class T>
const T* elements(const IProperty* property) {
  return static_cast<const T*>(property->getValue(0));
}

template <class T>
void putArray(BufferedWriter& writer, Tag tag, const IProperty* property, int32_t count) {
  writer.putTagged(tag, count);
  if (count > 0) writer.put(elements<T>(property), static_cast<size_t>(count) * sizeof(T));
}

void putText(BufferedWriter& writer, const char* text) {
  writer.putString(text, text == nullptr ? 0 : std::strlen(text));
}

bool putPropertyValue(BufferedWriter& writer, const IProperty* property, int kind) {
  const auto count = static_cast<int32_t>(property->getCount());
  switch (kind) {
    case DOUBLE:
      writer.putTagged(kTagDouble, *elements<double>(property));
      return true;
    case INT:
      writer.putTagged(kTagInt32, *elements<int32_t>(property));
      return true;
    case STRING:
      putText(writer, elements<char>(property));
      return true;
    case BOOL:
      // Bool storage may hold any byte; only 0 and 1 go on the wire.
      writer.putTagged(kTagBool, static_cast<unsigned char>(*elements<unsigned char>(property) != 0));
      return true;
    case LONG:
      writer.putTagged(kTagInt64, *elements<int64_t>(property));
      return true;
    case VDOUBLE:
      putArray<double>(writer, kTagDoubleArray, property, count);
      return true;
    case VINT:
      putArray<int32_t>(writer, kTagInt32Array, property, count);
      return true;
    case VBOOL:
      writer.putTagged(kTagBoolArray, count);
      writer.putBoolBytes(elements<unsigned char>(property), static_cast<size_t>(count));
      return true;
    case VLONG:
      putArray<int64_t>(writer, kTagInt64Array, property, count);
      return true;
    case VSTRING:
      writer.putTagged(kTagInt32, count);
      for (int32_t i = 0; i < count; ++i) putText(writer, static_cast<const char*>(property->getValue(static_cast<size_t>(i))));
      return true;
    default:
      return false;
  }
}

// Everything of a command record before its items. Kept out of the
// recursive writer, so that each level of a deep tree costs the stack a few
// words and not the buffer.
[[gnu::noinline]] void writeCommandHead(std::ostream& out, const ICommand* command, size_t properties,
                                        size_t commands) {
  BufferedWriter writer(out);
  putRecordHead(writer, kCommandClass, sizeof kCommandClass - 1);
  putText(writer, command->getSubkind());
  putText(writer, command->getValue());
  writer.putTagged(kTagInt32, static_cast<int32_t>(properties));
  writer.putTagged(kTagInt32, static_cast<int32_t>(commands));
  writer.flush();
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

// The property and sub-command counts of a command record. Both are read
// before either is judged, so a record refused for a negative count leaves
// the stream at the same byte whichever count it was.
bool readItemCounts(std::istream& in, int32_t& properties, int32_t& commands) {
  int32_t counts[2];
  for (int32_t& count : counts) {
    if (!readTagged(in, kTagInt32, count)) return false;
  }
  if (counts[0] < 0 || counts[1] < 0) return false;
  properties = counts[0];
  commands = counts[1];
  return true;
}

// Hands an item that was read to its command; freed when the command cannot
// take it. Out of line, so that the recursive reader's frame stays small.
[[gnu::noinline]] bool adopt(ICommand& command, IProperty* property) {
  std::unique_ptr<IProperty> owned(property);
  if (!command.addProperty(property)) return false;
  owned.release();
  return true;
}

[[gnu::noinline]] bool adopt(ICommand& command, ICommand* child) {
  std::unique_ptr<ICommand> owned(child);
  if (!command.addCommand(child)) return false;
  owned.release();
  return true;
}

}  // namespace

bool ZvCmdPacker::pack(const IProperty* property) {
  if (property == nullptr || out_ == nullptr) return false;
  const int kind = property->getType();
  if (!propertyFits(property, kind)) return false;
  BufferedWriter writer(*out_);
  putRecordHead(writer, kPropertyClass, sizeof kPropertyClass - 1);
  putText(writer, property->getName());
  writer.putTagged(kTagInt32, static_cast<int32_t>(kind));
  const bool written = putPropertyValue(writer, property, kind);
  writer.flush();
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
  writeCommandHead(*out_, command, properties, commands);
  // Every item is written even after one failed, so the bytes are those of
  // the whole tree; the result tells whether the record can be read back.
  bool written = true;
  for (size_t i = 0; i < properties; ++i) written = pack(command->getProperty(i)) && written;
  for (size_t i = 0; i < commands; ++i) written = packCommandAt(command->getCommand(i), depth + 1) && written;
  return written;
}

// The fewest bytes a property record and a command record take.
constexpr size_t kMinPropertyRecord = 1 + 14 + 1 + 5 + 5 + 2;
constexpr size_t kMinCommandRecord = 1 + 13 + 1 + 5 + 5 + 5 + 5;

struct ZvCmdUnpacker::Scratch {
  ScratchText first;
  ScratchText second;
  // How many more list entries the read may make room for ahead of the
  // items: no more than the bytes the stream had ready at the start could
  // carry, whatever counts the records claim at every level.
  size_t reservable = 0;
};

// The exported reads are boundaries: a failed allocation, or anything else
// thrown inside, fails the read, and what it had made is freed.
bool ZvCmdUnpacker::unpack(IProperty*& property) {
  if (in_ == nullptr) return false;
  return zv_parser::failsQuietly(
      [&] {
        Scratch scratch;
        return unpackProperty(property, scratch);
      },
      false);
}

bool ZvCmdUnpacker::unpackProperty(IProperty*& property, Scratch& scratch) {
  if (!readRecordHead(*in_, kPropertyClass)) return false;
  int32_t kind;
  if (!scratch.first.read(*in_) || !readTagged(*in_, kTagInt32, kind)) return false;
  IProperty* read = readPropertyValue(*in_, kind, scratch.first.get(), scratch.second);
  if (read == nullptr) return false;
  property = read;
  return true;
}

bool ZvCmdUnpacker::unpack(ICommand*& command) {
  return zv_parser::failsQuietly([&] { return unpackOrThrow(command); }, false);
}

bool ZvCmdUnpacker::unpackOrThrow(ICommand*& command) {
  if (in_ == nullptr) return false;
  Scratch scratch;
  scratch.reservable = readAhead(*in_) / kMinPropertyRecord;
  return unpackCommandAt(command, 0, scratch);
}

bool ZvCmdUnpacker::unpackCommandAt(ICommand*& command, size_t depth, Scratch& scratch) {
  if (depth >= zv_parser::kMaxCommandDepth || !readRecordHead(*in_, kCommandClass)) {
    return false;
  }
  int32_t properties;
  int32_t commands;
  if (!scratch.first.read(*in_) || !scratch.second.read(*in_) || !readItemCounts(*in_, properties, commands)) {
    return false;
  }
  auto* read = new zv_parser::Command(scratch.first.get(), scratch.second.get());
  // Raw pointers and a handler keep the frame of this recursion as small as
  // it was before failures were handled: a deep tree is read on small stacks.
  try {
    // Room for the items up front, as far as the input can back their counts.
    const size_t propertyRoom = std::min({static_cast<size_t>(properties), scratch.reservable,
                                          readAhead(*in_) / kMinPropertyRecord});
    scratch.reservable -= propertyRoom;
    const size_t commandRoom = std::min({static_cast<size_t>(commands), scratch.reservable,
                                         readAhead(*in_) / kMinCommandRecord});
    scratch.reservable -= commandRoom;
    read->reserve(propertyRoom, commandRoom);
    // An inner record that fails ends this command; what was read stays.
    bool complete = true;
    for (int32_t i = 0; complete && i < properties; ++i) {
      IProperty* property = nullptr;
      complete = unpackProperty(property, scratch) && adopt(*read, property);
    }
    for (int32_t i = 0; complete && i < commands; ++i) {
      ICommand* child = nullptr;
      complete = unpackCommandAt(child, depth + 1, scratch) && adopt(*read, child);
    }
  } catch (...) {
    delete read;
    throw;
  }
  command = read;
  return true;
}

}  // namespace mrs
