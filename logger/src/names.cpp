#include <zvLogger/names.h>

namespace zv {
namespace {

unsigned char fold(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c; }

template <bool kFold>
int compare(const char* a, const char* b) {
  const auto* x = reinterpret_cast<const unsigned char*>(a);
  const auto* y = reinterpret_cast<const unsigned char*>(b);
  for (;; ++x, ++y) {
    const unsigned char cx = kFold ? fold(*x) : *x;
    const unsigned char cy = kFold ? fold(*y) : *y;
    if (cx != cy || cx == 0) return int{cx} - int{cy};
  }
}

template <bool kFold>
bool less(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return a == nullptr && b != nullptr;
  return compare<kFold>(a, b) < 0;
}

}  // namespace

bool NoCaseLess::operator()(const char* a, const char* b) const { return less<true>(a, b); }
bool CaseLess::operator()(const char* a, const char* b) const { return less<false>(a, b); }

}  // namespace zv
