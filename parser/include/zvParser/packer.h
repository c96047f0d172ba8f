// Tagged binary primitives: the byte-level writer and reader under every
// binary form of the command model (command files and command messages).
//
// Each value is one tag byte followed by its bytes, little-endian, with no
// alignment:
//
//   bool 0x70 + 1 byte          int32 0x71 + 4         double 0x72 + 8
//   int64 0x73 + 8              float 0x91 + 4
//   bool array 0x75, int32 array 0x77, double array 0x78, int64 array 0x79,
//   float array 0x92: the tag, an int32 count n, then n elements
//   string 0x76: an int32 length n, then n bytes, no NUL (null and "" alike)
//
// These forms are stored in files and exchanged between processes; they
// never change.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>

#include <zvParser/export.h>

class ICommand;
class IProperty;
class FlatBinaryPreParser;

namespace mrs {

// Writes tagged primitives. Counts must lie in 0 .. 2^31 - 1 and a text must
// be shorter than 2^31 bytes; anything else is refused with false and
// nothing written. Otherwise true: a writer does not look at whether the
// stream accepted the bytes (the caller tests the stream).
class ZV_PARSER_EXPORT IPacker {
 public:
  virtual ~IPacker() = default;
  virtual bool packDouble(double value) = 0;
  virtual bool packFloat(float value) = 0;
  virtual bool packInt64(int64_t value) = 0;
  virtual bool packInt32(int32_t value) = 0;
  virtual bool packBool(bool value) = 0;
  // `data` may be null only with a count of 0.
  virtual bool packDoubleArray(const double* data, int32_t count) = 0;
  virtual bool packFloatArray(const float* data, int32_t count) = 0;
  virtual bool packInt64Array(const int64_t* data, int32_t count) = 0;
  virtual bool packInt32Array(const int32_t* data, int32_t count) = 0;
  // Each element is read as a byte; any byte but 0 is written as 1.
  virtual bool packBoolArray(const bool* data, int32_t count) = 0;
  // Null and "" are written alike, as length 0.
  virtual bool packString(const char* text) = 0;
};

// Reads tagged primitives. Each reader takes one byte; when it is not the
// reader's tag (or the stream has ended) the result is false and the byte
// stays consumed. The value is then read whole: a stream that ends inside
// it, or a negative count, gives false. On false no output changes.
//
// Arrays and strings are allocated with new[] and owned by the caller; a
// count or length of 0 gives a null pointer. Storage grows as the bytes
// arrive, so a count that the input does not back costs no memory. Bool
// bytes other than 0 are read as true.
class ZV_PARSER_EXPORT IUnpacker {
 public:
  virtual ~IUnpacker() = default;
  virtual bool unpackDoubleArray(double*& data, int32_t& count) = 0;
  virtual bool unpackFloatArray(float*& data, int32_t& count) = 0;
  virtual bool unpackInt64Array(int64_t*& data, int32_t& count) = 0;
  virtual bool unpackInt32Array(int32_t*& data, int32_t& count) = 0;
  virtual bool unpackBoolArray(bool*& data, int32_t& count) = 0;
  // A length of 0 gives null; otherwise a NUL-terminated copy.
  virtual bool unpackString(char*& text) = 0;
  virtual bool unpackDouble(double& value) = 0;
  virtual bool unpackFloat(float& value) = 0;
  virtual bool unpackInt64(int64_t& value) = 0;
  virtual bool unpackInt32(int32_t& value) = 0;
  virtual bool unpackBool(bool& value) = 0;
};

// Writes one object of class T as a record of primitives.
template <class T>
class ZV_PARSER_EXPORT IClassPacker : public virtual IPacker {
 public:
  virtual bool pack(const T* object) = 0;
};

// Reads one record of class T; on true `object` holds a new T owned by the
// caller.
template <class T>
class ZV_PARSER_EXPORT IClassUnpacker : public virtual IUnpacker {
 public:
  virtual bool unpack(T*& object) = 0;
};

// The primitives over a borrowed stream, which is never flushed or closed.
class ZV_PARSER_EXPORT ZvPacker : public virtual IPacker {
 public:
  explicit ZvPacker(std::ostream* out) : out_(out) {}
  ~ZvPacker() override = default;

  bool packDouble(double value) override;
  bool packFloat(float value) override;
  bool packInt64(int64_t value) override;
  bool packInt32(int32_t value) override;
  bool packBool(bool value) override;
  bool packDoubleArray(const double* data, int32_t count) override;
  bool packFloatArray(const float* data, int32_t count) override;
  bool packInt64Array(const int64_t* data, int32_t count) override;
  bool packInt32Array(const int32_t* data, int32_t count) override;
  bool packBoolArray(const bool* data, int32_t count) override;
  bool packString(const char* text) override;

 protected:
  std::ostream* out_;
};

class ZV_PARSER_EXPORT ZvUnpacker : public virtual IUnpacker {
 public:
  explicit ZvUnpacker(std::istream* in) : in_(in) {}
  ~ZvUnpacker() override = default;

  bool unpackDoubleArray(double*& data, int32_t& count) override;
  bool unpackFloatArray(float*& data, int32_t& count) override;
  bool unpackInt64Array(int64_t*& data, int32_t& count) override;
  bool unpackInt32Array(int32_t*& data, int32_t& count) override;
  bool unpackBoolArray(bool*& data, int32_t& count) override;
  bool unpackString(char*& text) override;
  bool unpackDouble(double& value) override;
  bool unpackFloat(float& value) override;
  bool unpackInt64(int64_t& value) override;
  bool unpackInt32(int32_t& value) override;
  bool unpackBool(bool& value) override;

 protected:
  std::istream* in_;
};

// Command and property records (see packing.h for their layout).
//
// pack() of a command is true when the whole record, with every property
// and sub-command record in it, was written and the stream took it; pack()
// of a property is false for a kind outside 0..9, after writing the record
// up to its kind field.
class ZV_PARSER_EXPORT ZvCmdPacker : public ZvPacker,
                                     public virtual IClassPacker<ICommand>,
                                     public virtual IClassPacker<IProperty> {
 public:
  explicit ZvCmdPacker(std::ostream* out) : ZvPacker(out) {}
  ~ZvCmdPacker() override = default;

  bool pack(const ICommand* command) override;
  bool pack(const IProperty* property) override;

 private:
  bool packCommandAt(const ICommand* command, size_t depth);
};

// unpack() of a command is true when the record's begin mark, class name and
// body mark were read: the command is then returned with the properties and
// sub-commands read before any inner record failed.
class ZV_PARSER_EXPORT ZvCmdUnpacker : public ZvUnpacker,
                                       public virtual IClassUnpacker<ICommand>,
                                       public virtual IClassUnpacker<IProperty> {
 public:
  explicit ZvCmdUnpacker(std::istream* in) : ZvUnpacker(in) {}
  ~ZvCmdUnpacker() override = default;

  bool unpack(ICommand*& command) override;
  bool unpack(IProperty*& property) override;

 private:
  friend class ::FlatBinaryPreParser;
  struct Scratch;
  // unpack(command), letting a failed allocation out as std::bad_alloc: for
  // a reader that must not take it for the end of its input.
  bool unpackOrThrow(ICommand*& command);
  bool unpackCommandAt(ICommand*& command, size_t depth, Scratch& scratch);
  bool unpackProperty(IProperty*& property, Scratch& scratch);
};

}  // namespace mrs
