// A keyed hash for tables whose keys come from outside: SipHash, as
// published by Aumasson and Bernstein ("SipHash: a fast short-input PRF").
// Without the key, which each process draws at random, nobody can choose
// names that collide, so a table of such names stays as fast as one of
// random names.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zv_parser {

struct HashKey {
  uint64_t k0;
  uint64_t k1;
};

// This process's key, drawn from the system's random source on first use.
const HashKey& processHashKey();

// SipHash-c-d over a message given as little-endian eight-byte words.
template <int CompressionRounds, int FinalRounds>
class SipHash {
 public:
  explicit SipHash(const HashKey& key)
      : v0_(key.k0 ^ 0x736f6d6570736575u),
        v1_(key.k1 ^ 0x646f72616e646f6du),
        v2_(key.k0 ^ 0x6c7967656e657261u),
        v3_(key.k1 ^ 0x7465646279746573u) {}

  // The next eight bytes of the message.
  void addWord(uint64_t word) {
    v3_ ^= word;
    for (int i = 0; i < CompressionRounds; ++i) round();
    v0_ ^= word;
  }

  // The hash of the message, given its last 0 to 7 bytes (`tail`, the first
  // of them in the low byte, zero above them) and its whole length.
  uint64_t finish(uint64_t tail, size_t length) {
    addWord(tail | static_cast<uint64_t>(length) << 56);
    v2_ ^= 0xff;
    for (int i = 0; i < FinalRounds; ++i) round();
    return v0_ ^ v1_ ^ v2_ ^ v3_;
  }

 private:
  static uint64_t rotate(uint64_t x, int bits) { return x << bits | x >> (64 - bits); }

  void round() {
    v0_ += v1_;
    v1_ = rotate(v1_, 13) ^ v0_;
    v0_ = rotate(v0_, 32);
    v2_ += v3_;
    v3_ = rotate(v3_, 16) ^ v2_;
    v0_ += v3_;
    v3_ = rotate(v3_, 21) ^ v0_;
    v2_ += v1_;
    v1_ = rotate(v1_, 17) ^ v2_;
    v2_ = rotate(v2_, 32);
  }

  uint64_t v0_;
  uint64_t v1_;
  uint64_t v2_;
  uint64_t v3_;
};

}  // namespace zv_parser
