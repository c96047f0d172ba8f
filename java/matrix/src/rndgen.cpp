#include "rndgen.h"

namespace mtr {

IRndGen::~IRndGen() = default;

}  // namespace mtr

namespace {

constexpr int kShift = 397;
constexpr uint32_t kMatrixA = 0x9908b0dfu;
constexpr uint32_t kUpperMask = 0x80000000u;
constexpr uint32_t kLowerMask = 0x7fffffffu;

inline uint32_t twist(uint32_t current, uint32_t following, uint32_t shifted) {
  const uint32_t y = (current & kUpperMask) | (following & kLowerMask);
  return shifted ^ (y >> 1) ^ ((y & 1u) ? kMatrixA : 0u);
}

}  // namespace

RndGen::RndGen() { seedState(5489u); }

RndGen::~RndGen() = default;

void RndGen::seed(uint32_t s) { seedState(s); }

void RndGen::seedState(uint32_t s) {
  state_[0] = s;
  for (int i = 1; i < kWords; ++i) {
    const uint32_t previous = state_[i - 1];
    state_[i] = 1812433253u * (previous ^ (previous >> 30)) + static_cast<uint32_t>(i);
  }
  initialised_ = 1;
  wordsLeft_ = 1;
  next_ = state_;
}

void RndGen::regenerate() {
  if (!initialised_) seed(5489u);
  wordsLeft_ = kWords;
  next_ = state_;
  // In place and in index order: the words past kWords - kShift pair with
  // already regenerated ones, as the reference recurrence does.
  int i = 0;
  for (; i < kWords - kShift; ++i) state_[i] = twist(state_[i], state_[i + 1], state_[i + kShift]);
  for (; i < kWords - 1; ++i) state_[i] = twist(state_[i], state_[i + 1], state_[i + kShift - kWords]);
  state_[kWords - 1] = twist(state_[kWords - 1], state_[0], state_[kShift - 1]);
}

uint32_t RndGen::nextU31() { return nextU32() >> 1; }

double RndGen::nextDouble() {
  const uint32_t first = nextU32();
  const uint32_t second = nextU32();
  return mtr::doubleFromDraws(first, second);
}

int32_t RndGen::nextInRange(int32_t hi, int32_t lo) {
  const double u = nextDouble();
  const uint32_t span = static_cast<uint32_t>(hi) - static_cast<uint32_t>(lo);
  // span * u < 2^32, so the truncation fits.
  const auto r = static_cast<uint32_t>(static_cast<double>(span) * u);
  return static_cast<int32_t>(static_cast<uint32_t>(lo) + r);
}
