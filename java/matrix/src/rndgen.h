// The pseudo-random generator of the matrix library: an interface and its
// 32-bit Mersenne Twister (MT19937), whose outputs are those of the
// reference generator for every seed.
#pragma once

#include <cstdint>

namespace mtr {

class IRndGen {
 public:
  virtual ~IRndGen();

  virtual void seed(uint32_t s) = 0;
  virtual uint32_t nextU32() = 0;
  // Upper bound first: a value in [lo, hi) for lo < hi, lo for hi == lo.
  virtual int32_t nextInRange(int32_t hi, int32_t lo) = 0;
  // Below 2^31.
  virtual uint32_t nextU31() = 0;
  // In [0, 1), with 53 random bits from two draws.
  virtual double nextDouble() = 0;
};

// A uniform double in [0, 1) from two draws of the library-wide generator,
// which is seeded with 5489 when the library is loaded and never again.
// Safe to call from several threads at once.
double uniform();

}  // namespace mtr

class RndGen final : public virtual mtr::IRndGen {
 public:
  static constexpr int kWords = 624;

  // Seeded with 5489.
  RndGen();
  ~RndGen() override;

  RndGen(const RndGen&) = delete;
  RndGen& operator=(const RndGen&) = delete;

  void seed(uint32_t s) override;
  uint32_t nextU32() override {
    if (--wordsLeft_ == 0) regenerate();
    uint32_t y = *next_++;
    y ^= y >> 11;
    y ^= (y << 7) & 0x9d2c5680u;
    y ^= (y << 15) & 0xefc60000u;
    return y ^ (y >> 18);
  }
  int32_t nextInRange(int32_t hi, int32_t lo) override;
  uint32_t nextU31() override;
  double nextDouble() override;

 private:
  void seedState(uint32_t s);
  void regenerate();

  uint32_t state_[kWords];
  int32_t wordsLeft_;
  int32_t initialised_;
  uint32_t* next_;
};

namespace mtr {

// The 53-bit double of two 32-bit draws, the first giving the high 27 bits.
inline double doubleFromDraws(uint32_t first, uint32_t second) {
  const double a = static_cast<double>(first >> 5);
  const double b = static_cast<double>(second >> 6);
  return (a * 67108864.0 + b) * (1.0 / 9007199254740992.0);
}

}  // namespace mtr
