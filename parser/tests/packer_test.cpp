// Byte layout of the tagged primitives and the reader's refusals.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <zvParser/packer.h>
#include <zvParser/packing.h>
#include <zvParser/property.h>

#include "binary_test_support.h"
#include "input_buffers.h"

namespace {

using zvtest::bytes;
using zvtest::hex;

struct WriteCase {
  const char* what;
  std::function<bool(mrs::IPacker&)> write;
  const char* expected;
};

class PackerWrites : public ::testing::TestWithParam<WriteCase> {};

TEST_P(PackerWrites, ExactBytes) {
  std::ostringstream out;
  mrs::ZvPacker packer(&out);
  EXPECT_TRUE(GetParam().write(packer));
  EXPECT_EQ(hex(out.str()), GetParam().expected);
}

const bool kBools[] = {true, false, true};
const int32_t kInts[] = {1, -1};
const float kHalf[] = {0.5f};
const double kDoubles[] = {1.0, -2.5};
const int64_t kLongs[] = {(int64_t{1} << 40) + 5};

INSTANTIATE_TEST_SUITE_P(
    Table, PackerWrites,
    ::testing::Values(
        WriteCase{"double", [](mrs::IPacker& p) { return p.packDouble(1.0); }, "72 00 00 00 00 00 00 f0 3f"},
        WriteCase{"float", [](mrs::IPacker& p) { return p.packFloat(1.0f); }, "91 00 00 80 3f"},
        WriteCase{"int32", [](mrs::IPacker& p) { return p.packInt32(-1); }, "71 ff ff ff ff"},
        WriteCase{"int64", [](mrs::IPacker& p) { return p.packInt64(-2); }, "73 fe ff ff ff ff ff ff ff"},
        WriteCase{"bool", [](mrs::IPacker& p) { return p.packBool(true) && p.packBool(false); }, "70 01 70 00"},
        WriteCase{"bool array", [](mrs::IPacker& p) { return p.packBoolArray(kBools, 3); },
                  "75 03 00 00 00 01 00 01"},
        WriteCase{"int32 array", [](mrs::IPacker& p) { return p.packInt32Array(kInts, 2); },
                  "77 02 00 00 00 01 00 00 00 ff ff ff ff"},
        WriteCase{"float array", [](mrs::IPacker& p) { return p.packFloatArray(kHalf, 1); },
                  "92 01 00 00 00 00 00 00 3f"},
        WriteCase{"double array", [](mrs::IPacker& p) { return p.packDoubleArray(kDoubles, 2); },
                  "78 02 00 00 00 00 00 00 00 00 00 f0 3f 00 00 00 00 00 00 04 c0"},
        WriteCase{"int64 array", [](mrs::IPacker& p) { return p.packInt64Array(kLongs, 1); },
                  "79 01 00 00 00 05 00 00 00 00 01 00 00"},
        WriteCase{"empty array, null data", [](mrs::IPacker& p) { return p.packDoubleArray(nullptr, 0); },
                  "78 00 00 00 00"},
        WriteCase{"null string", [](mrs::IPacker& p) { return p.packString(nullptr); }, "76 00 00 00 00"},
        WriteCase{"empty string", [](mrs::IPacker& p) { return p.packString(""); }, "76 00 00 00 00"},
        WriteCase{"abc", [](mrs::IPacker& p) { return p.packString("abc"); }, "76 03 00 00 00 61 62 63"}),
    [](const ::testing::TestParamInfo<WriteCase>& info) {
      std::string name;
      for (const char* c = info.param.what; *c != '\0'; ++c) {
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
      }
      return name;
    });

TEST(Packer, BoolBytesOtherThanZeroOrOneAreWrittenAsOne) {
  unsigned char raw[] = {7, 0, 0xff};
  bool stored[3];
  std::memcpy(stored, raw, sizeof raw);
  std::ostringstream out;
  mrs::ZvPacker packer(&out);
  EXPECT_TRUE(packer.packBoolArray(stored, 3));
  EXPECT_EQ(hex(out.str()), "75 03 00 00 00 01 00 01");
}

TEST(Packer, RefusesNegativeCountsAndDataMissingForACount) {
  std::ostringstream out;
  mrs::ZvPacker packer(&out);
  EXPECT_FALSE(packer.packInt32Array(kInts, -1));
  EXPECT_FALSE(packer.packDoubleArray(nullptr, 2));
  EXPECT_EQ(out.str(), "");
}

TEST(Unpacker, ReadsBackEveryForm) {
  std::stringstream s;
  mrs::ZvPacker packer(&s);
  packer.packDouble(-0.125);
  packer.packFloat(3.5f);
  packer.packInt64(std::numeric_limits<int64_t>::min());
  packer.packInt32(std::numeric_limits<int32_t>::max());
  packer.packBool(true);
  packer.packDoubleArray(kDoubles, 2);
  packer.packFloatArray(kHalf, 1);
  packer.packInt64Array(kLongs, 1);
  packer.packInt32Array(kInts, 2);
  packer.packBoolArray(kBools, 3);
  packer.packString("abc");

  mrs::ZvUnpacker unpacker(&s);
  double d = 0;
  float f = 0;
  int64_t l = 0;
  int32_t i = 0;
  bool b = false;
  ASSERT_TRUE(unpacker.unpackDouble(d));
  ASSERT_TRUE(unpacker.unpackFloat(f));
  ASSERT_TRUE(unpacker.unpackInt64(l));
  ASSERT_TRUE(unpacker.unpackInt32(i));
  ASSERT_TRUE(unpacker.unpackBool(b));
  EXPECT_EQ(d, -0.125);
  EXPECT_EQ(f, 3.5f);
  EXPECT_EQ(l, std::numeric_limits<int64_t>::min());
  EXPECT_EQ(i, std::numeric_limits<int32_t>::max());
  EXPECT_TRUE(b);

  int32_t n = -1;
  double* ds = nullptr;
  ASSERT_TRUE(unpacker.unpackDoubleArray(ds, n));
  EXPECT_EQ(std::vector<double>(ds, ds + n), std::vector<double>({1.0, -2.5}));
  delete[] ds;
  float* fs = nullptr;
  ASSERT_TRUE(unpacker.unpackFloatArray(fs, n));
  ASSERT_EQ(n, 1);
  EXPECT_EQ(fs[0], 0.5f);
  delete[] fs;
  int64_t* ls = nullptr;
  ASSERT_TRUE(unpacker.unpackInt64Array(ls, n));
  ASSERT_EQ(n, 1);
  EXPECT_EQ(ls[0], kLongs[0]);
  delete[] ls;
  int32_t* is = nullptr;
  ASSERT_TRUE(unpacker.unpackInt32Array(is, n));
  EXPECT_EQ(std::vector<int32_t>(is, is + n), std::vector<int32_t>({1, -1}));
  delete[] is;
  bool* bs = nullptr;
  ASSERT_TRUE(unpacker.unpackBoolArray(bs, n));
  EXPECT_EQ(std::vector<bool>(bs, bs + n), std::vector<bool>({true, false, true}));
  delete[] bs;
  char* text = nullptr;
  ASSERT_TRUE(unpacker.unpackString(text));
  EXPECT_STREQ(text, "abc");
  delete[] text;
  EXPECT_FALSE(unpacker.unpackBool(b)) << "every reader fails on an exhausted stream";
}

TEST(Unpacker, EmptyStringAndEmptyArrayGiveNull) {
  std::istringstream in(bytes("76 00 00 00 00 77 00 00 00 00"));
  mrs::ZvUnpacker unpacker(&in);
  char* text = reinterpret_cast<char*>(1);
  ASSERT_TRUE(unpacker.unpackString(text));
  EXPECT_EQ(text, nullptr);
  int32_t* data = reinterpret_cast<int32_t*>(1);
  int32_t count = -1;
  ASSERT_TRUE(unpacker.unpackInt32Array(data, count));
  EXPECT_EQ(count, 0);
  EXPECT_EQ(data, nullptr);
}

TEST(Unpacker, WrongTagConsumesOneByteAndLeavesTheOutput) {
  std::istringstream in(bytes("72 71 05 00 00 00"));
  mrs::ZvUnpacker unpacker(&in);
  int32_t value = 17;
  EXPECT_FALSE(unpacker.unpackInt32(value));
  EXPECT_EQ(value, 17);
  ASSERT_TRUE(unpacker.unpackInt32(value)) << "the next read starts after the refused byte";
  EXPECT_EQ(value, 5);
}

TEST(Unpacker, BoolBytesOtherThanZeroReadAsTrue) {
  std::istringstream in(bytes("70 07 75 02 00 00 00 07 00"));
  mrs::ZvUnpacker unpacker(&in);
  bool value = false;
  ASSERT_TRUE(unpacker.unpackBool(value));
  EXPECT_TRUE(value);
  bool* data = nullptr;
  int32_t count = 0;
  ASSERT_TRUE(unpacker.unpackBoolArray(data, count));
  ASSERT_EQ(count, 2);
  const auto* raw = reinterpret_cast<const unsigned char*>(data);
  EXPECT_EQ(raw[0], 1);
  EXPECT_EQ(raw[1], 0);
  delete[] data;
}

// Counts and lengths come from files and other processes: a count the input
// does not back, a negative one or a value cut short is refused, and the
// outputs keep what they held.
TEST(Unpacker, RefusesWhatTheInputDoesNotBack) {
  const char* cases[] = {
      "77 ff ff ff 7f 01 00 00 00",  // 2^31 - 1 elements announced, one there
      "78 ff ff ff ff",              // negative count
      "77 01 00 00",                 // count cut short
      "78 10 00 00 00 00 00 00 00 00 00 f0",  // 16 elements announced, 7 bytes there
      "",                            // nothing at all
  };
  for (const char* input : cases) {
    SCOPED_TRACE(input);
    for (int form = 0; form < 3; ++form) {
      std::string data = bytes(input);
      if (!data.empty()) data[0] = static_cast<char>(form == 0 ? 0x77 : form == 1 ? 0x78 : 0x76);
      std::istringstream in(data);
      mrs::ZvUnpacker unpacker(&in);
      int32_t count = 99;
      if (form == 0) {
        int32_t* out = reinterpret_cast<int32_t*>(8);
        EXPECT_FALSE(unpacker.unpackInt32Array(out, count));
        EXPECT_EQ(out, reinterpret_cast<int32_t*>(8));
      } else if (form == 1) {
        double* out = reinterpret_cast<double*>(8);
        EXPECT_FALSE(unpacker.unpackDoubleArray(out, count));
        EXPECT_EQ(out, reinterpret_cast<double*>(8));
      } else {
        char* out = reinterpret_cast<char*>(8);
        EXPECT_FALSE(unpacker.unpackString(out));
        EXPECT_EQ(out, reinterpret_cast<char*>(8));
      }
      EXPECT_EQ(count, 99);
    }
  }
}

TEST(Unpacker, LargeArrayArrivingInPiecesReadsWhole) {
  std::vector<double> values(300000);
  for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<double>(i) * 0.5;
  std::stringstream s;
  mrs::ZvPacker(&s).packDoubleArray(values.data(), static_cast<int32_t>(values.size()));
  mrs::ZvUnpacker unpacker(&s);
  double* data = nullptr;
  int32_t count = 0;
  ASSERT_TRUE(unpacker.unpackDoubleArray(data, count));
  EXPECT_EQ(std::vector<double>(data, data + count), values);
  delete[] data;
}

// Texts whose length meets the edges of the storage the reader sets aside
// ahead of the bytes (64 KiB beyond what the buffer holds, doubled as bytes
// arrive) come back whole, their NUL inside the storage, however the bytes
// arrive: on their own and as the entry of a text array property.
TEST(Unpacker, TextsAtTheEdgesOfTheReadAheadComeBackWhole) {
  using zvtest::InputBuf;
  const struct {
    size_t piece;  // 0: no get area
    std::streamsize claim;
  } ways[] = {{7, 0}, {0, 0}, {0, InputBuf::kOverReported}, {7, InputBuf::kOverReported}};
  for (size_t chunks : {1, 2, 4}) {
    // The storage ends beyond a whole number of chunks by the bytes the
    // buffer held after the length: none without a get area, and in pieces
    // of seven 2 after a text's head and 1 after a text array's.
    for (size_t beyond : {0, 1, 2, 4, 8}) {
      const size_t length = chunks * 64 * 1024 + beyond;
      std::string text(length, 'x');
      text.back() = 'y';
      std::ostringstream packed;
      mrs::ZvPacker(&packed).packString(text.c_str());
      const char* entries[] = {text.c_str()};
      const std::unique_ptr<IProperty> array(newStringSetProperty("texts", 1, entries));
      std::ostringstream record;
      ASSERT_TRUE(packProperty(&record, array.get()));
      for (const auto& way : ways) {
        SCOPED_TRACE(testing::Message() << length << " bytes in pieces of " << way.piece << ", claiming " << way.claim);
        InputBuf buffer(packed.str(), way.piece, way.claim);
        std::istream in(&buffer);
        char* read = nullptr;
        ASSERT_TRUE(mrs::ZvUnpacker(&in).unpackString(read));
        EXPECT_EQ(std::strlen(read), length);
        EXPECT_EQ(read[length - 1], 'y');
        delete[] read;

        InputBuf recordBuffer(record.str(), way.piece, way.claim);
        std::istream recordIn(&recordBuffer);
        const std::unique_ptr<IProperty> back(unpackProperty(&recordIn));
        ASSERT_NE(back, nullptr);
        ASSERT_EQ(back->getCount(), 1u);
        EXPECT_EQ(std::strlen(static_cast<const char*>(back->getValue(0))), length);
      }
    }
  }
}

TEST(Unpacker, StreamWithExceptionMaskStillGetsFalse) {
  std::istringstream in(bytes("71 01"));
  in.exceptions(std::ios::eofbit | std::ios::failbit | std::ios::badbit);
  mrs::ZvUnpacker unpacker(&in);
  int32_t value = 3;
  EXPECT_FALSE(unpacker.unpackInt32(value));
  EXPECT_EQ(value, 3);
}

}  // namespace
