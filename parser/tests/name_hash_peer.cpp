// Prints the exact-case name hash of each argument, one a line, so that a
// test can compare what two processes make of the same names.
#include <cstdio>

#include "names.h"

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) std::printf("%u\n", static_cast<unsigned>(zv_parser::hashName(argv[i], true)));
  return 0;
}
