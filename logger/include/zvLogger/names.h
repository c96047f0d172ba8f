// The key order of the logging registries.
#pragma once

namespace zv {

// Null-safe, case-insensitive name order: null sorts before every name;
// otherwise bytes compare as unsigned values after folding A-Z to a-z only,
// whatever the process locale.
struct NoCaseLess {
  bool operator()(const char* a, const char* b) const;
};

// The same order without the fold.
struct CaseLess {
  bool operator()(const char* a, const char* b) const;
};

}  // namespace zv
