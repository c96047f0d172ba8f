// Tag bytes of the tagged primitives and marks of the records built on them.
#pragma once

#include <bit>

namespace mrs {

static_assert(std::endian::native == std::endian::little,
              "values are copied as held in memory, which is the wire's order");

enum Tag : unsigned char {
  kTagBool = 0x70,
  kTagInt32 = 0x71,
  kTagDouble = 0x72,
  kTagInt64 = 0x73,
  kTagBoolArray = 0x75,
  kTagString = 0x76,
  kTagInt32Array = 0x77,
  kTagDoubleArray = 0x78,
  kTagInt64Array = 0x79,
  kTagFloat = 0x91,
  kTagFloatArray = 0x92,
  // Record marks: 'a' opens a record, 'b' follows its class name.
  kMarkBegin = 0x61,
  kMarkBody = 0x62,
};

}  // namespace mrs
